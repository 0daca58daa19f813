#pragma once

#include "ui/common/MurmoDropdownRows.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <vector>

namespace murmo {

class Scheduler;

// One choice of a drop-down: the value written to the caller's selection and the title shown.
struct MurmoDropdownOption {
    QVariant value;
    QString title;
};

// The searchable drop-down picker of the settings panes. The chosen value belongs to the caller,
// read and written through the two functions given at construction; this model keeps only the
// transient state of one control (open or closed, the highlighted row, the search text and its
// focus). QML draws it and forwards pointer and key input.
//
// Keyboard use: Space, Return or Down opens the closed control; Up and Down move the highlight;
// Return chooses the highlighted row (with search, the first match until the arrows moved);
// Escape and a click outside close without choosing (the click does nothing else); typing
// without a search field jumps to the first title that starts with what was typed. With one,
// the arrows take the focus from the field to the highlighted row and typing gives it back.
class MurmoDropdownModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectionChanged)
    Q_PROPERTY(QVariant selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QObject* rows READ rowsModel CONSTANT)
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool isSearchEnabled READ isSearchEnabled CONSTANT)
    Q_PROPERTY(bool isSearchFocused READ isSearchFocused NOTIFY searchFocusChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString searchPrompt READ searchPrompt CONSTANT)
    Q_PROPERTY(QString emptySearchTitle READ emptySearchTitle CONSTANT)
    Q_PROPERTY(double controlWidth READ controlWidth CONSTANT)
    Q_PROPERTY(double menuHeight READ menuHeight NOTIFY listChanged)
    Q_PROPERTY(double menuOffsetY READ menuOffsetY NOTIFY listChanged)
    Q_PROPERTY(bool opensUp READ opensUp CONSTANT)
    Q_PROPERTY(bool reservesMenuSpaceWhenExpanded READ reservesMenuSpaceWhenExpanded CONSTANT)
public:
    enum class OpeningDirection { down, up };

    struct Configuration {
        double controlWidth = 260;
        double maxMenuHeight = 180;
        OpeningDirection openingDirection = OpeningDirection::down;
        bool isSearchEnabled = false;
        QString searchPrompt;
        QString emptySearchTitle;
        bool reservesMenuSpaceWhenExpanded = false;
    };
    using Reader = std::function<QVariant()>;
    using Writer = std::function<void(const QVariant&)>;

    static constexpr double rowAllowance = 33;
    static constexpr double listInsets = 12;
    static constexpr double downOffset = 42;
    static constexpr double upGap = 8;
    // The least room kept between an open menu and the window's edges.
    static constexpr double windowMargin = 8;

    // `mainScheduler` runs the deferred focus request after opening with search.
    MurmoDropdownModel(Configuration configuration, Reader read, Writer write, Scheduler& mainScheduler,
                       QObject* parent = nullptr);

    void setOptions(std::vector<MurmoDropdownOption> options);
    const std::vector<MurmoDropdownOption>& options() const { return options_; }
    // Tells the control that the caller's value may have changed.
    void refreshSelection();

    // Derived values.
    std::vector<MurmoDropdownOption> filteredOptions() const;
    double menuHeight() const;
    // Where the floating menu's top edge lies relative to the control's top edge.
    double menuOffsetY() const;
    QString selectedTitle() const;
    QVariant selection() const { return read_(); }
    bool isRowSelected(const QVariant& value) const;
    bool isRowHighlighted(const QVariant& value) const;
    // The listed rows as the menu draws them; changes are announced row by row.
    MurmoDropdownRows* rowsModel() const { return rows_; }
    Q_INVOKABLE int highlightedIndex() const;
    // Where the open menu goes, in window coordinates, for a control at `control` in a window of
    // `window`: the placement above, moved to the other side of the control when it would leave
    // the window there and fits on that side, otherwise shortened to the room on the roomier side
    // (the list scrolls); always inside the window.
    Q_INVOKABLE QRectF menuRect(const QRectF& control, const QSizeF& window) const;

    bool isExpanded() const { return isExpanded_; }
    bool isSearchEnabled() const { return config_.isSearchEnabled; }
    bool isSearchFocused() const { return isSearchFocused_; }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    QString searchPrompt() const { return config_.searchPrompt; }
    QString emptySearchTitle() const { return config_.emptySearchTitle; }
    double controlWidth() const { return config_.controlWidth; }
    bool opensUp() const { return config_.openingDirection == OpeningDirection::up; }
    bool reservesMenuSpaceWhenExpanded() const { return config_.reservesMenuSpaceWhenExpanded; }

    // Pointer input.
    Q_INVOKABLE void handleControlTap();
    Q_INVOKABLE void submitSearch();
    Q_INVOKABLE void selectOption(const QVariant& value);
    Q_INVOKABLE void handleRowHover(const QVariant& value, bool hovering);
    // Escape, or a click outside the control and its menu: closes without choosing.
    Q_INVOKABLE void dismiss();

    // Keyboard input; each returns whether the key was used.
    Q_INVOKABLE bool moveHighlight(int delta);
    Q_INVOKABLE bool activate();
    Q_INVOKABLE bool typeAhead(const QString& text);

    // The containment test of the search: ignores letter case and accents.
    static bool containsFolded(const QString& text, const QString& query);

signals:
    void selectionChanged();
    // The listed options changed (and with them the menu's height).
    void listChanged();
    // The keyboard moved the highlight: the list shows that row.
    void highlightMoved(int index);
    void expandedChanged();
    void searchFocusChanged();
    void searchTextChanged();

private:
    void setExpanded(bool expanded);
    void handleExpandedChange(bool expanded);
    void setHovered(const QVariant& value);
    void setSearchFocused(bool focused);
    void updateRows();
    static QString valueText(const QVariant& value);

    Configuration config_;
    Reader read_;
    Writer write_;
    Scheduler& main_;
    std::vector<MurmoDropdownOption> options_;
    MurmoDropdownRows* rows_;
    bool isExpanded_ = false;
    QVariant hoveredValue_;
    QString searchText_;
    bool isSearchFocused_ = false;
    // The arrows moved the highlight since the search text last changed: Return takes it.
    bool keyboardMoved_ = false;
    QString typedPrefix_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace murmo

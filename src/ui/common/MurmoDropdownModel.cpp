#include "ui/common/MurmoDropdownModel.h"

#include "core/Scheduler.h"

#include <QVariantMap>

#include <algorithm>

namespace murmo {

MurmoDropdownModel::MurmoDropdownModel(Configuration configuration, Reader read, Writer write,
                                       Scheduler& mainScheduler, QObject* parent)
    : QObject(parent), config_(std::move(configuration)), read_(std::move(read)), write_(std::move(write)),
      main_(mainScheduler), rows_(new MurmoDropdownRows(this))
{
}

void MurmoDropdownModel::setOptions(std::vector<MurmoDropdownOption> options)
{
    // Device lists are offered again whenever anything about a device changes: the same list
    // must leave an open menu as it is.
    const bool same = std::equal(options.begin(), options.end(), options_.begin(), options_.end(),
                                 [](const auto& a, const auto& b) { return a.value == b.value && a.title == b.title; });
    if (same) {
        refreshSelection();
        return;
    }
    options_ = std::move(options);
    emit selectionChanged();
    emit listChanged();
    updateRows();
}

void MurmoDropdownModel::refreshSelection()
{
    emit selectionChanged();
    updateRows();
}

void MurmoDropdownModel::updateRows()
{
    std::vector<MurmoDropdownRows::Row> rows;
    for (const auto& option : filteredOptions())
        rows.push_back({option.value, option.title, isRowSelected(option.value), isRowHighlighted(option.value)});
    rows_->apply(std::move(rows));
}

QString MurmoDropdownModel::valueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    bool isNumber = false;
    const qlonglong number = value.toLongLong(&isNumber);
    return isNumber ? QString::number(number) : value.toString();
}

static QString folded(const QString& text)
{
    // Decomposed, without the combining marks, case-folded: "É" and "e" fold alike.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

bool MurmoDropdownModel::containsFolded(const QString& text, const QString& query)
{
    return folded(text).contains(folded(query));
}

std::vector<MurmoDropdownOption> MurmoDropdownModel::filteredOptions() const
{
    const QString query = searchText_.trimmed();
    if (!config_.isSearchEnabled || query.isEmpty())
        return options_;
    std::vector<MurmoDropdownOption> out;
    for (const auto& option : options_) {
        if (containsFolded(option.title, query) || containsFolded(valueText(option.value), query))
            out.push_back(option);
    }
    return out;
}

double MurmoDropdownModel::menuHeight() const
{
    const auto count = static_cast<double>(std::max<std::size_t>(filteredOptions().size(), 1));
    return std::min(count * rowAllowance + listInsets, config_.maxMenuHeight);
}

double MurmoDropdownModel::menuOffsetY() const
{
    return opensUp() ? -(menuHeight() + upGap) : downOffset;
}

QRectF MurmoDropdownModel::menuRect(const QRectF& control, const QSizeF& window) const
{
    const double height = menuHeight();
    // The room for a menu below the control (its top 42 below the control's top) and above it
    // (its bottom 8 above the control's top).
    const double roomBelow = window.height() - windowMargin - (control.top() + downOffset);
    const double roomAbove = control.top() - upGap - windowMargin;
    bool up = opensUp();
    if ((up ? roomAbove : roomBelow) < height && (up ? roomBelow : roomAbove) >= height)
        up = !up;
    else if ((up ? roomAbove : roomBelow) < height)
        up = roomAbove > roomBelow;
    const double shown = std::max(0.0, std::min(height, up ? roomAbove : roomBelow));
    const double top = up ? control.top() - upGap - shown : control.top() + downOffset;
    const double width = config_.controlWidth;
    const double left = std::max(windowMargin, std::min(control.left(), window.width() - windowMargin - width));
    return {left, top, width, shown};
}

QString MurmoDropdownModel::selectedTitle() const
{
    const QVariant current = read_();
    for (const auto& option : options_) {
        if (option.value == current)
            return option.title;
    }
    return {};
}

bool MurmoDropdownModel::isRowSelected(const QVariant& value) const
{
    return value == read_();
}

bool MurmoDropdownModel::isRowHighlighted(const QVariant& value) const
{
    if (hoveredValue_.isValid())
        return hoveredValue_ == value;
    return isRowSelected(value);
}

int MurmoDropdownModel::highlightedIndex() const
{
    const auto listed = filteredOptions();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (isRowHighlighted(listed[i].value))
            return static_cast<int>(i);
    }
    return -1;
}

void MurmoDropdownModel::setSearchText(const QString& text)
{
    if (text == searchText_)
        return;
    searchText_ = text;
    keyboardMoved_ = false;
    emit searchTextChanged();
    emit listChanged();
    updateRows();
}

void MurmoDropdownModel::setExpanded(bool expanded)
{
    if (expanded == isExpanded_)
        return;
    isExpanded_ = expanded;
    emit expandedChanged();
    handleExpandedChange(expanded);
}

void MurmoDropdownModel::handleExpandedChange(bool expanded)
{
    if (expanded) {
        if (!config_.isSearchEnabled)
            return;
        setSearchText(QString());
        // The field exists only once the open state has been drawn.
        std::weak_ptr<int> alive = alive_;
        main_.post([this, alive] {
            if (!alive.expired() && isExpanded_)
                setSearchFocused(true);
        });
        return;
    }
    setHovered(QVariant());
    setSearchText(QString());
    setSearchFocused(false);
}

void MurmoDropdownModel::setHovered(const QVariant& value)
{
    if (value == hoveredValue_ && value.isValid() == hoveredValue_.isValid())
        return;
    hoveredValue_ = value;
    updateRows();
}

void MurmoDropdownModel::setSearchFocused(bool focused)
{
    if (focused == isSearchFocused_)
        return;
    isSearchFocused_ = focused;
    emit searchFocusChanged();
}

void MurmoDropdownModel::handleControlTap()
{
    if (config_.isSearchEnabled && isExpanded_) {
        setSearchFocused(true);
        return;
    }
    keyboardMoved_ = false;
    const bool open = !isExpanded_;
    setExpanded(open);
    setHovered(open ? read_() : QVariant());
}

void MurmoDropdownModel::submitSearch()
{
    const auto listed = filteredOptions();
    if (!listed.empty())
        selectOption(listed.front().value);
}

void MurmoDropdownModel::selectOption(const QVariant& value)
{
    // The caller's value is written on every choice, also when it does not change.
    write_(value);
    setExpanded(false);
    setHovered(QVariant());
    emit selectionChanged();
    updateRows();
}

void MurmoDropdownModel::handleRowHover(const QVariant& value, bool hovering)
{
    if (hovering)
        setHovered(value);
    else if (hoveredValue_.isValid() && hoveredValue_ == value)
        setHovered(QVariant());
}

void MurmoDropdownModel::dismiss()
{
    setExpanded(false);
    setHovered(QVariant());
}

bool MurmoDropdownModel::moveHighlight(int delta)
{
    if (!isExpanded_) {
        if (delta <= 0)
            return false;
        handleControlTap();
        return true;
    }
    const auto listed = filteredOptions();
    if (listed.empty())
        return true;
    const int count = static_cast<int>(listed.size());
    const int current = highlightedIndex();
    const int next = current < 0 ? (delta > 0 ? 0 : count - 1) : std::clamp(current + delta, 0, count - 1);
    keyboardMoved_ = true;
    setHovered(listed[static_cast<std::size_t>(next)].value);
    emit highlightMoved(next);
    // The highlighted row takes the keyboard focus from the search field, so a screen reader
    // hears each row the arrows reach; typing gives the focus back to the field.
    setSearchFocused(false);
    return true;
}

bool MurmoDropdownModel::activate()
{
    if (!isExpanded_) {
        handleControlTap();
        return true;
    }
    if (config_.isSearchEnabled && !keyboardMoved_) {
        submitSearch();
        return true;
    }
    const auto listed = filteredOptions();
    const int index = highlightedIndex();
    if (index >= 0)
        selectOption(listed[static_cast<std::size_t>(index)].value);
    else if (!listed.empty() && config_.isSearchEnabled)
        submitSearch();
    return true;
}

bool MurmoDropdownModel::typeAhead(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    if (config_.isSearchEnabled) {
        // Typed while a row has the focus: the words go on in the search field.
        if (!isExpanded_ || !text.at(0).isPrint())
            return false;
        // The field takes the focus before the list is filtered: the option that has it may go.
        setSearchFocused(true);
        setSearchText(searchText_ + text);
        return true;
    }
    if (!isExpanded_)
        handleControlTap();
    const auto listed = filteredOptions();
    const int count = static_cast<int>(listed.size());
    const int start = highlightedIndex();
    // Pressing the same letter again moves on to the next title that starts with it.
    for (int step = 1; step <= count; ++step) {
        const int i = ((start < 0 ? -1 : start) + step + count) % count;
        const auto& option = listed[static_cast<std::size_t>(i)];
        if (folded(option.title).startsWith(folded(text))) {
            keyboardMoved_ = true;
            setHovered(option.value);
            emit highlightMoved(i);
            return true;
        }
    }
    return true;
}

}  // namespace murmo

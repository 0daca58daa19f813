#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace murmo {

// The first-run window's view: it reports when the user finishes.
class SetupWindowModel : public QObject {
    Q_OBJECT
public:
    explicit SetupWindowModel(std::function<void()> onFinish, QObject* parent = nullptr)
        : QObject(parent), onFinish_(std::move(onFinish))
    {
    }
    Q_INVOKABLE void finish()
    {
        if (onFinish_)
            onFinish_();
    }

private:
    std::function<void()> onFinish_;
};

}  // namespace murmo

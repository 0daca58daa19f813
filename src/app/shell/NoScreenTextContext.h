#pragma once

#include "capture/ScreenTextContextProvider.h"

namespace murmo {

// Screen context while no screen-text capture is built into the application: it is off by
// default and has no setting, so the speech manager is given a provider that offers no words.
class NoScreenTextContext final : public ScreenTextContextProvider {
public:
    void start() override {}
    void stop() override {}
    QStringList currentContextWords() const override { return {}; }
    Publisher<QStringList>& currentContextWordsPublisher() override { return words_; }
    PermissionState permissionState() const override { return PermissionState::notDetermined; }
    Publisher<PermissionState>& permissionStatePublisher() override { return permission_; }

private:
    Subject<QStringList> words_;
    Subject<PermissionState> permission_;
};

}  // namespace murmo

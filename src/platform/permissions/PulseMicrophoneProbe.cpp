#include "platform/permissions/LinuxPermissionBackend.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace murmo {

namespace {

class PulseMicrophoneProbe final : public MicrophoneProbe {
public:
    explicit PulseMicrophoneProbe(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    bool hasMicrophone() override
    {
        pa_mainloop* loop = pa_mainloop_new();
        if (!loop)
            return false;
        pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Murmo permission check");
        bool found = false;
        if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + timeout_;
            auto iterate = [&] {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
                    pa_mainloop_dispatch(loop) < 0)
                    return false;
                return true;
            };
            pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
            while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
                if (!iterate())
                    break;
            }
            if (state == PA_CONTEXT_READY) {
                struct Result {
                    bool done = false;
                    bool found = false;
                } result;
                pa_operation* op = pa_context_get_source_info_list(
                    context,
                    [](pa_context*, const pa_source_info* info, int eol, void* data) {
                        auto* r = static_cast<Result*>(data);
                        if (eol) {
                            r->done = true;
                            return;
                        }
                        // A sink's monitor is not a microphone.
                        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
                            r->found = true;
                    },
                    &result);
                while (op && !result.done && iterate()) {
                }
                if (op)
                    pa_operation_unref(op);
                found = result.found;
            }
            pa_context_disconnect(context);
        }
        if (context)
            pa_context_unref(context);
        pa_mainloop_free(loop);
        return found;
    }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<MicrophoneProbe> createPulseMicrophoneProbe(std::chrono::milliseconds timeout)
{
    return std::make_unique<PulseMicrophoneProbe>(timeout);
}

}  // namespace murmo

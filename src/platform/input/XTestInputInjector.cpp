#include "platform/input/XTestInputInjector.h"

#include "core/QtScheduler.h"
#include "platform/input/InputTexts.h"
#include "platform/keys/SentKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace murmo {

namespace {

int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Clients read a changed keymap with a round trip of their own, so a spare keycode keeps its
// character until they have had time to do so.
constexpr auto kKeymapSettleTime = std::chrono::milliseconds(60);
// The spare keycodes are emptied again only well after the last key: an application that is
// slow to handle its events (a busy machine) would otherwise read the emptied keymap and lose
// the characters typed through them. Nothing else uses those keycodes meanwhile.
constexpr auto kKeymapReleaseDelay = std::chrono::milliseconds(1500);
constexpr auto kPauseBetweenCharacters = std::chrono::milliseconds(1);

KeySym keysymFor(char32_t c)
{
    if (c == U'\n')
        return XK_Return;
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 + c);
}

// Sends one key, noted first so that it is known as Murmo's own when the key monitor sees it.
bool sendKey(Display* d, KeyCode keycode, bool press, SentKeys* sent)
{
    if (sent && keycode >= 8)
        sent->note(static_cast<std::uint16_t>(keycode - 8), press);
    return XTestFakeKeyEvent(d, keycode, press ? True : False, CurrentTime);
}

struct DisplayHandle {
    Display* display = nullptr;
    explicit DisplayHandle(Display* d) : display(d) {}
    ~DisplayHandle()
    {
        if (display)
            XCloseDisplay(display);
    }
};

struct Step {
    KeyCode keycode;
    bool shift;
};

// Spare keycodes given characters while typing; emptied again by releaseSpares().
struct UsedSpares {
    KeyCode first = 0;
    std::size_t count = 0;
};

void releaseSpares(Display* d, const UsedSpares& used)
{
    if (used.count == 0)
        return;
    std::vector<KeySym> none(used.count * 2, NoSymbol);
    XChangeKeyboardMapping(d, used.first, 2, none.data(), static_cast<int>(used.count));
    XSync(d, False);
}

// Types `text` on its own connection. Returns false when a character could not be typed, or
// when `runs` stopped the typing.
bool typeOn(Display* d, const std::u32string& text, UsedSpares& used, SentKeys* sent, TypingRuns& runs)
{
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(d, &minKeycode, &maxKeycode);
    const int count = maxKeycode - minKeycode + 1;
    int perKeycode = 0;
    KeySym* mapping = XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode), count, &perKeycode);
    if (!mapping || perKeycode < 1)
        return false;
    std::vector<KeySym> keymap(mapping, mapping + static_cast<std::size_t>(count) * perKeycode);
    XFree(mapping);

    // The longest run of keycodes without symbols: the characters the layout lacks are put
    // there with a single mapping change per chunk, so clients re-read the keymap once and never
    // see it half-changed.
    std::vector<KeyCode> spares;
    {
        int bestStart = 0, bestLength = 0, runStart = 0, runLength = 0;
        for (int i = 0; i < count; ++i) {
            bool empty = true;
            for (int j = 0; j < perKeycode; ++j)
                empty = empty && keymap[static_cast<std::size_t>(i * perKeycode + j)] == NoSymbol;
            if (empty) {
                if (runLength == 0)
                    runStart = i;
                if (++runLength > bestLength) {
                    bestLength = runLength;
                    bestStart = runStart;
                }
            } else {
                runLength = 0;
            }
        }
        for (int i = 0; i < std::min(bestLength, 64); ++i)
            spares.push_back(static_cast<KeyCode>(minKeycode + bestStart + i));
    }

    // The layout's own keys are used only when they mean what the table says: first group and
    // no Caps Lock. Num Lock and the other lock modifiers (on for many users) change only keys
    // this never picks, such as the keypad, so they leave the layout usable.
    XkbStateRec state{};
    const bool layoutUsable =
        XkbGetState(d, XkbUseCoreKbd, &state) == Success && state.group == 0 && (state.locked_mods & LockMask) == 0;
    const KeyCode shiftKeycode = XKeysymToKeycode(d, XK_Shift_L);

    auto layoutKey = [&](KeySym ks) -> std::optional<Step> {
        if (!layoutUsable)
            return std::nullopt;
        for (int i = 0; i < count; ++i) {
            const auto base = static_cast<std::size_t>(i * perKeycode);
            if (keymap[base] == ks)
                return Step{static_cast<KeyCode>(minKeycode + i), false};
            if (perKeycode > 1 && keymap[base + 1] == ks && shiftKeycode)
                return Step{static_cast<KeyCode>(minKeycode + i), true};
        }
        return std::nullopt;
    };

    std::size_t usedSpares = 0;
    bool ok = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t chunkStart = pos;
        std::map<KeySym, KeyCode> assigned;
        std::vector<Step> steps;
        while (pos < text.size()) {
            const KeySym ks = keysymFor(text[pos]);
            if (auto step = layoutKey(ks)) {
                steps.push_back(*step);
            } else if (auto it = assigned.find(ks); it != assigned.end()) {
                steps.push_back({it->second, false});
            } else if (assigned.size() < spares.size()) {
                const KeyCode kc = spares[assigned.size()];
                assigned.emplace(ks, kc);
                steps.push_back({kc, false});
            } else {
                break;
            }
            ++pos;
        }
        if (steps.empty())
            return false;  // no spare keycode at all for a character the layout lacks
        if (!assigned.empty()) {
            // Two levels, both the character: Shift or Caps Lock change nothing.
            std::vector<KeySym> syms(assigned.size() * 2, NoSymbol);
            for (const auto& [ks, kc] : assigned) {
                const auto index = static_cast<std::size_t>(kc - spares.front()) * 2;
                syms[index] = syms[index + 1] = ks;
            }
            XChangeKeyboardMapping(d, spares.front(), 2, syms.data(), static_cast<int>(assigned.size()));
            usedSpares = std::max(usedSpares, assigned.size());
            used = UsedSpares{spares.front(), usedSpares};
        }
        XSync(d, False);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // A pause between runs leaves the chunk's keymap as it is: its keys follow once the
            // check says so. The keys before it are delivered first: a look that grabs the
            // keyboard for a moment would otherwise take those still waiting in the server.
            const auto position = static_cast<qsizetype>(chunkStart + i);
            if (runs.isRunStart(position))
                XSync(d, False);
            if (!runs.goOnAt(position))
                return false;
            const Step& step = steps[i];
            if (step.shift)
                ok = sendKey(d, shiftKeycode, true, sent) && ok;
            ok = sendKey(d, step.keycode, true, sent) && ok;
            ok = sendKey(d, step.keycode, false, sent) && ok;
            if (step.shift)
                ok = sendKey(d, shiftKeycode, false, sent) && ok;
            XFlush(d);
            std::this_thread::sleep_for(kPauseBetweenCharacters);
        }
        XSync(d, False);
        if (pos < text.size() && !assigned.empty())
            std::this_thread::sleep_for(kKeymapSettleTime);
    }
    return ok;
}

}  // namespace

struct XTestInputInjector::Impl {
    Display* display = nullptr;
    QByteArray displayName;
    std::unique_ptr<SerialQueue> queue;
    // Typing requests posted so far; a release waiting for a slow client gives way to newer typing.
    std::shared_ptr<std::atomic<std::uint64_t>> requests = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Spare keycodes still mapped from typing whose release gave way to newer typing, which
    // releases them before it starts; only the queue touches it.
    std::shared_ptr<UsedSpares> unreleased = std::make_shared<UsedSpares>();
    std::shared_ptr<SentKeys> sentKeys;

    ~Impl()
    {
        queue.reset();  // waits for typing under way
        if (display)
            XCloseDisplay(display);
    }
};

std::unique_ptr<XTestInputInjector> XTestInputInjector::open(QString* reason)
{
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty()) {
        if (reason)
            *reason = input_texts::noDisplay();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->displayName = name;
    impl->display = XOpenDisplay(name.constData());
    if (!impl->display) {
        if (reason)
            *reason = input_texts::displayCannotOpen(QString::fromLocal8Bit(name));
        return nullptr;
    }
    XSetErrorHandler(ignoreXErrors);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->display, &event, &error, &major, &minor)) {
        if (reason)
            *reason = input_texts::noXTest();
        return nullptr;
    }
    return std::unique_ptr<XTestInputInjector>(new XTestInputInjector(std::move(impl)));
}

XTestInputInjector::XTestInputInjector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XTestInputInjector::~XTestInputInjector() = default;

bool XTestInputInjector::postPasteChord(PasteChord chord)
{
    Display* d = impl_->display;
    SentKeys* sent = impl_->sentKeys.get();
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (chord == PasteChord::shiftInsert) {
        const KeyCode insert = XKeysymToKeycode(d, XK_Insert);
        if (!shift || !insert)
            return false;
        bool ok = sendKey(d, shift, true, sent);
        ok = sendKey(d, insert, true, sent) && ok;
        ok = sendKey(d, insert, false, sent) && ok;
        ok = sendKey(d, shift, false, sent) && ok;
        XSync(d, False);
        return ok;
    }
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    const bool withShift = chord == PasteChord::ctrlShiftV;
    if (!ctrl || !v || (withShift && !shift))
        return false;
    bool ok = sendKey(d, ctrl, true, sent);
    if (withShift)
        ok = sendKey(d, shift, true, sent) && ok;
    ok = sendKey(d, v, true, sent) && ok;
    ok = sendKey(d, v, false, sent) && ok;
    if (withShift)
        ok = sendKey(d, shift, false, sent) && ok;
    ok = sendKey(d, ctrl, false, sent) && ok;
    // Synced, not just flushed: the keys are in the target's event queue before anything sent to
    // it afterwards (the ping that tells whether it has handled them).
    XSync(d, False);
    return ok;
}

void XTestInputInjector::typeText(const QString& text, std::function<void(bool ok)> done)
{
    typeTextInRuns(text, {}, {}, std::move(done));
}

void XTestInputInjector::typeTextInRuns(const QString& text, std::vector<qsizetype> runEnds, TypingCheck check,
                                        std::function<void(bool ok)> done)
{
    if (!impl_->queue)
        impl_->queue = std::make_unique<SerialQueue>("com.murmo.input.typing");
    const QList<uint> ucs4 = text.toUcs4();
    std::u32string codePoints(ucs4.begin(), ucs4.end());
    const std::uint64_t request = ++*impl_->requests;
    impl_->queue->post([name = impl_->displayName, codePoints = std::move(codePoints), done = std::move(done),
                        requests = impl_->requests, unreleased = impl_->unreleased, sent = impl_->sentKeys, request,
                        runs = std::make_shared<TypingRuns>(std::move(runEnds), std::move(check))] {
        DisplayHandle handle(XOpenDisplay(name.constData()));
        if (handle.display && unreleased->count > 0) {
            // Typing reads the keymap for empty keycodes: start from the layout's own.
            releaseSpares(handle.display, *unreleased);
            *unreleased = UsedSpares{};
        }
        UsedSpares used;
        const bool ok = handle.display && typeOn(handle.display, codePoints, used, sent.get(), *runs);
        done(ok);
        if (!handle.display || used.count == 0)
            return;
        *unreleased = used;
        // Newer typing, waiting behind this, releases them before its own keys.
        const auto deadline = std::chrono::steady_clock::now() + kKeymapReleaseDelay;
        while (std::chrono::steady_clock::now() < deadline) {
            if (requests->load() != request)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        releaseSpares(handle.display, *unreleased);
        *unreleased = UsedSpares{};
    });
}

void XTestInputInjector::setSentKeys(std::shared_ptr<SentKeys> sentKeys)
{
    impl_->sentKeys = std::move(sentKeys);
}

}  // namespace murmo

// Shows a process's accessible objects as the accessibility bus shows them to a screen reader,
// and presses them there: for tests whose windows live in the test process itself, which cannot
// ask the bus about itself while its own main thread has to answer. Driven over stdin/stdout.
//
// Commands (one per line) and answers:
//   tree <pid>                 -> one "node" line per object, depth first, then "end":
//                                 node <TAB> path <TAB> role <TAB> name <TAB> states <TAB> actions
//                                 <TAB> description <TAB> text <TAB> value <TAB> labelledBy
//                                 (path: child indices joined by '.', states and actions by ',';
//                                 text: what its Text interface holds; value: its Value interface's
//                                 text, else its number; labelledBy: the names of the objects
//                                 its "labelled by" relation points at, joined by ',')
//   do <pid> <path> <action>   -> "done 1" when the object's action of that name ran, else "done 0"
//   text <pid> <path>          -> text <TAB> all its Text interface holds, "\\" "\n" "\r" "\t"
//                                 written so ("-" for the application itself)
//   box <pid> <path> <coords>  -> box <TAB> x <TAB> y <TAB> width <TAB> height: where the object is,
//                                 counted from the screen's corner (coords 0) or its window's (1)
//   at <pid> <path> <x> <y>    -> at <TAB> role <TAB> name: the innermost object below the object
//                                 at that point of the screen
//   char <pid> <path> <offset> -> box <TAB> x <TAB> y <TAB> width <TAB> height: where the character
//                                 of its Text interface is on the screen
//                                 ("box -" and "at -" when the bus gave no answer)
//   focus <pid>                -> the last object of the process a focus event was heard for,
//                                 and how many such events were heard in all:
//                                 focus <TAB> count <TAB> role <TAB> name ("focus 0" before any)
//   listen                     -> "listening" once focus, name, showing, expanded and text
//                                 changes are recorded, from then on
//   events                     -> one "event" line per change recorded since the last "events",
//                                 oldest first, then "end":
//                                 event <TAB> type <TAB> detail1 <TAB> role <TAB> name <TAB> detail2
//                                 <TAB> data (the text a text change inserted or deleted, its
//                                 "\" "\n" "\r" "\t" written so)
//   quit
// At start it prints "ready", or "error <reason>" and exits when AT-SPI cannot be reached.
#include <atspi/atspi.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

void reply(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string take(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Tabs and line breaks would split the answer's fields.
std::string flat(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// Backslashes, line breaks and tabs written as "\\" "\n" "\r" "\t": the text stays one field.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Makes the bus library ask the application again for all it keeps of `root` and what it cached
// below. Its own atspi_accessible_clear_cache recurses through the cached children without end
// where an application's tree loops (GTK 4's portal dialog does, while it is built) and ran the
// walker out of stack: each object once here.
void forgetCached(AtspiAccessible* root)
{
    std::unordered_set<AtspiAccessible*> seen;
    std::vector<AtspiAccessible*> left{root};
    while (!left.empty()) {
        AtspiAccessible* node = left.back();
        left.pop_back();
        if (!node || !seen.insert(node).second)
            continue;
        node->cached_properties = ATSPI_CACHE_NONE;
        for (guint i = 0; node->children && i < node->children->len; ++i)
            left.push_back(static_cast<AtspiAccessible*>(g_ptr_array_index(node->children, i)));
    }
}

AtspiAccessible* application(int pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const gint apps = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    for (gint i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid)) {
            found = app;
        } else if (app) {
            g_object_unref(app);
        }
    }
    if (desktop)
        g_object_unref(desktop);
    if (found)
        forgetCached(found);
    return found;
}

std::string states(AtspiAccessible* node)
{
    static const std::vector<std::pair<AtspiStateType, const char*>> names = {
        {ATSPI_STATE_ENABLED, "enabled"},     {ATSPI_STATE_SENSITIVE, "sensitive"},
        {ATSPI_STATE_FOCUSABLE, "focusable"}, {ATSPI_STATE_FOCUSED, "focused"},
        {ATSPI_STATE_CHECKABLE, "checkable"}, {ATSPI_STATE_CHECKED, "checked"},
        {ATSPI_STATE_SELECTED, "selected"},   {ATSPI_STATE_SHOWING, "showing"},
        {ATSPI_STATE_VISIBLE, "visible"},     {ATSPI_STATE_EDITABLE, "editable"},
        {ATSPI_STATE_EXPANDABLE, "expandable"}, {ATSPI_STATE_EXPANDED, "expanded"},
        {ATSPI_STATE_COLLAPSED, "collapsed"},
    };
    std::string out;
    AtspiStateSet* set = atspi_accessible_get_state_set(node);
    for (const auto& [state, name] : names) {
        if (set && atspi_state_set_contains(set, state))
            out += out.empty() ? name : std::string(",") + name;
    }
    if (set)
        g_object_unref(set);
    return out;
}

std::vector<std::string> actions(AtspiAccessible* node)
{
    std::vector<std::string> out;
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!action)
        return out;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count; ++i)
        out.push_back(take(atspi_action_get_action_name(action, i, nullptr)));
    g_object_unref(action);
    return out;
}

std::string textOf(AtspiAccessible* node)
{
    std::string out;
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        // A screen reader reads a label whole; a long note body needs no more than its start here.
        const gint count = std::min(atspi_text_get_character_count(text, nullptr), 4000);
        out = take(atspi_text_get_text(text, 0, count, nullptr));
        g_object_unref(text);
    }
    return flat(out);
}

std::string valueOf(AtspiAccessible* node)
{
    std::string out;
    if (AtspiValue* value = atspi_accessible_get_value_iface(node)) {
        out = take(atspi_value_get_text(value, nullptr));
        if (out.empty()) {
            std::ostringstream number;
            number << atspi_value_get_current_value(value, nullptr);
            out = number.str();
        }
        g_object_unref(value);
    }
    return flat(out);
}

// What a screen reader says before a control whose own name is its value (a combo box).
std::string labelledBy(AtspiAccessible* node)
{
    std::string out;
    GArray* relations = atspi_accessible_get_relation_set(node, nullptr);
    if (!relations)
        return out;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) {
            for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                AtspiAccessible* target = atspi_relation_get_target(relation, t);
                const std::string name = flat(take(atspi_accessible_get_name(target, nullptr)));
                out += out.empty() ? name : "," + name;
                g_object_unref(target);
            }
        }
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return out;
}

// Bounded: a window's tree is a few dozen objects deep at most, and an object met again (a tree
// that loops) is not walked twice.
void walk(AtspiAccessible* node, const std::string& path, int depth, std::unordered_set<AtspiAccessible*>& seen)
{
    if (!node || depth > 60 || !seen.insert(node).second)
        return;
    std::string joined;
    for (const std::string& name : actions(node))
        joined += joined.empty() ? name : "," + name;
    reply("node\t" + path + "\t" + take(atspi_accessible_get_role_name(node, nullptr)) + "\t"
          + flat(take(atspi_accessible_get_name(node, nullptr))) + "\t" + states(node) + "\t" + joined + "\t"
          + flat(take(atspi_accessible_get_description(node, nullptr))) + "\t" + textOf(node) + "\t" + valueOf(node)
          + "\t" + labelledBy(node));
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        walk(child, path.empty() ? std::to_string(i) : path + "." + std::to_string(i), depth + 1, seen);
        if (child)
            g_object_unref(child);
    }
}

// The object at `path` below the application, or null.
AtspiAccessible* objectAt(int pid, const std::string& path)
{
    AtspiAccessible* node = application(pid);
    std::stringstream steps(path);
    std::string step;
    while (node && std::getline(steps, step, '.')) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, std::stoi(step), nullptr);
        g_object_unref(node);
        node = child;
    }
    return node;
}

// The whole text, its line breaks and tabs escaped so that it stays one answer line.
std::string wholeText(int pid, const std::string& path)
{
    std::string out;
    AtspiAccessible* node = objectAt(pid, path);
    if (!node)
        return out;
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        out = escaped(take(atspi_text_get_text(text, 0, -1, nullptr)));
        g_object_unref(text);
    }
    g_object_unref(node);
    return out;
}

std::string boxLine(AtspiRect* rect)
{
    if (!rect)
        return "box -";
    const std::string out = "box\t" + std::to_string(rect->x) + "\t" + std::to_string(rect->y) + "\t"
                            + std::to_string(rect->width) + "\t" + std::to_string(rect->height);
    g_free(rect);
    return out;
}

// Where things are, asked as a magnifier or a screen reader's mouse review asks.
std::string placeOf(int pid, const std::string& path, const std::string& question, std::istringstream& words)
{
    AtspiAccessible* node = objectAt(pid, path);
    if (!node)
        return question == "at" ? "at -" : "box -";
    std::string out = question == "at" ? "at -" : "box -";
    if (question == "char") {
        int offset = 0;
        words >> offset;
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            out = boxLine(atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, nullptr));
            g_object_unref(text);
        }
    } else if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
        if (question == "box") {
            int coords = 0;
            words >> coords;
            out = boxLine(atspi_component_get_extents(component, static_cast<AtspiCoordType>(coords), nullptr));
        } else {
            int x = 0, y = 0;
            words >> x >> y;
            if (AtspiAccessible* found =
                    atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                out = "at\t" + take(atspi_accessible_get_role_name(found, nullptr)) + "\t"
                      + flat(take(atspi_accessible_get_name(found, nullptr)));
                g_object_unref(found);
            }
        }
        g_object_unref(component);
    }
    g_object_unref(node);
    return out;
}

bool perform(int pid, const std::string& path, const std::string& name)
{
    AtspiAccessible* node = objectAt(pid, path);
    if (!node)
        return false;
    bool done = false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
        const gint count = atspi_action_get_n_actions(action, nullptr);
        for (gint i = 0; i < count && !done; ++i) {
            if (take(atspi_action_get_action_name(action, i, nullptr)) == name)
                done = atspi_action_do_action(action, i, nullptr);
        }
        g_object_unref(action);
    }
    g_object_unref(node);
    return done;
}

// Focus events are heard while the walker waits for its next command (the bus's messages are
// dispatched between commands), as a screen reader hears them.
struct HeardFocus {
    AtspiAccessible* source = nullptr;
    int count = 0;
};
HeardFocus heard;

void focusEvent(AtspiEvent* event, void*)
{
    if (event->detail1 && event->source) {
        if (heard.source)
            g_object_unref(heard.source);
        heard.source = static_cast<AtspiAccessible*>(g_object_ref(event->source));
        ++heard.count;
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

std::string lastFocus(int pid)
{
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    if (!heard.source || atspi_accessible_get_process_id(heard.source, nullptr) != static_cast<guint>(pid))
        return "focus\t0\t\t";
    return "focus\t" + std::to_string(heard.count) + "\t" + take(atspi_accessible_get_role_name(heard.source, nullptr)) + "\t"
           + flat(take(atspi_accessible_get_name(heard.source, nullptr)));
}

// What a screen reader hears of, in order: each object that took or lost the focus, names
// that changed, objects that came into view or went, parts shown or hidden, and text that
// came or went.
std::deque<std::string> recorded;

void record(AtspiEvent* event, void*)
{
    if (event->source) {
        std::string data;
        if (G_VALUE_HOLDS_STRING(&event->any_data) && g_value_get_string(&event->any_data))
            data = g_value_get_string(&event->any_data);
        recorded.push_back("event\t" + std::string(event->type ? event->type : "") + "\t" + std::to_string(event->detail1)
                           + "\t" + take(atspi_accessible_get_role_name(event->source, nullptr)) + "\t"
                           + flat(take(atspi_accessible_get_name(event->source, nullptr))) + "\t"
                           + std::to_string(event->detail2) + "\t" + escaped(data));
        // Bounded: a test that never asks does not grow the walker without end.
        if (recorded.size() > 10000)
            recorded.pop_front();
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

bool listen()
{
    static AtspiEventListener* recorder = nullptr;
    if (recorder)
        return true;
    recorder = atspi_event_listener_new(record, nullptr, nullptr);
    return atspi_event_listener_register(recorder, "object:state-changed:focused", nullptr)
        && atspi_event_listener_register(recorder, "object:property-change:accessible-name", nullptr)
        && atspi_event_listener_register(recorder, "object:state-changed:showing", nullptr)
        && atspi_event_listener_register(recorder, "object:state-changed:expanded", nullptr)
        && atspi_event_listener_register(recorder, "object:text-changed", nullptr);
}

void answer(const std::string& line, bool& quit)
{
    std::istringstream words(line);
    std::string command;
    int pid = 0;
    words >> command >> pid;
    if (command == "quit") {
        quit = true;
    } else if (command == "tree") {
        if (AtspiAccessible* app = application(pid)) {
            std::unordered_set<AtspiAccessible*> seen;
            walk(app, "", 0, seen);
            g_object_unref(app);
        }
        reply("end");
    } else if (command == "do") {
        std::string path, action;
        words >> path >> action;
        reply(perform(pid, path == "-" ? "" : path, action) ? "done 1" : "done 0");
    } else if (command == "text") {
        std::string path;
        words >> path;
        reply("text\t" + wholeText(pid, path == "-" ? "" : path));
    } else if (command == "box" || command == "at" || command == "char") {
        std::string path;
        words >> path;
        reply(placeOf(pid, path == "-" ? "" : path, command, words));
    } else if (command == "focus") {
        reply(lastFocus(pid));
    } else if (command == "listen") {
        reply(listen() ? "listening" : "error events cannot be listened to");
    } else if (command == "events") {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        for (; !recorded.empty(); recorded.pop_front())
            reply(recorded.front());
        reply("end");
    } else {
        reply("error unknown command");
    }
}

}  // namespace

int main()
{
    if (atspi_init() < 0) {
        reply("error the accessibility bus cannot be reached");
        return 1;
    }
    AtspiEventListener* listener = atspi_event_listener_new(focusEvent, nullptr, nullptr);
    atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
    reply("ready");
    std::string pending;
    bool quit = false;
    while (!quit) {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end = pending.find('\n'); end != std::string::npos && !quit; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            answer(line, quit);
        }
    }
    g_object_unref(listener);
    return 0;
}

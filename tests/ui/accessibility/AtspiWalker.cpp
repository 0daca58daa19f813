// Shows a process's accessible objects as the accessibility bus shows them to a screen reader,
// and presses them there: for tests whose windows live in the test process itself, which cannot
// ask the bus about itself while its own main thread has to answer. Driven over stdin/stdout.
//
// Commands (one per line) and answers:
//   tree <pid>                 -> one "node" line per object, depth first, then "end":
//                                 node <TAB> path <TAB> role <TAB> name <TAB> states <TAB> actions
//                                 <TAB> description
//                                 (path: child indices joined by '.', states and actions by ',')
//   do <pid> <path> <action>   -> "done 1" when the object's action of that name ran, else "done 0"
//   quit
// At start it prints "ready", or "error <reason>" and exits when AT-SPI cannot be reached.
#include <atspi/atspi.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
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
        atspi_accessible_clear_cache(found);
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

// Bounded: a window's tree is a few dozen objects deep at most.
void walk(AtspiAccessible* node, const std::string& path, int depth)
{
    if (!node || depth > 60)
        return;
    std::string joined;
    for (const std::string& name : actions(node))
        joined += joined.empty() ? name : "," + name;
    reply("node\t" + path + "\t" + take(atspi_accessible_get_role_name(node, nullptr)) + "\t"
          + flat(take(atspi_accessible_get_name(node, nullptr))) + "\t" + states(node) + "\t" + joined + "\t"
          + flat(take(atspi_accessible_get_description(node, nullptr))));
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        walk(child, path.empty() ? std::to_string(i) : path + "." + std::to_string(i), depth + 1);
        if (child)
            g_object_unref(child);
    }
}

bool perform(int pid, const std::string& path, const std::string& name)
{
    AtspiAccessible* node = application(pid);
    std::stringstream steps(path);
    std::string step;
    while (node && std::getline(steps, step, '.')) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, std::stoi(step), nullptr);
        g_object_unref(node);
        node = child;
    }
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

}  // namespace

int main()
{
    if (atspi_init() < 0) {
        reply("error the accessibility bus cannot be reached");
        return 1;
    }
    reply("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int pid = 0;
        words >> command >> pid;
        if (command == "quit")
            break;
        if (command == "tree") {
            if (AtspiAccessible* app = application(pid)) {
                walk(app, "", 0);
                g_object_unref(app);
            }
            reply("end");
        } else if (command == "do") {
            std::string path, action;
            words >> path >> action;
            reply(perform(pid, path == "-" ? "" : path, action) ? "done 1" : "done 0");
        } else {
            reply("error unknown command");
        }
    }
    return 0;
}

#pragma once
// Files dragged from the desktop onto a window: the shell reports them to the window's page as
// "drag-enter" {paths} when a file drag first comes over the window, "drag-drop" {paths} when
// it is dropped, and "drag-leave" (payload null) when it goes away without a drop. Drags that
// start inside the page are the page's own business and never reach this.
//
// The tracker holds the order of those events; the window's toolkit glue feeds it the drag
// signals and the drag data it asked for. The toolkit reports a leave right before every
// drop, so a leave is held back until the main loop's next idle turn and forgotten when a drop
// follows in the same turn.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The local files of a "text/uri-list": "file:" URIs of this machine, percent-decoded, that can
// be read. Everything else (web links, files of another host, missing or unreadable files,
// undecodable entries) is refused with the reason, in `refused`.
struct DroppedPaths {
    std::vector<std::string> paths;
    std::vector<std::string> refused;  // "<entry>: <reason>"
};
DroppedPaths paths_of_uri_list(std::string_view uri_list);

class FileDropTracker {
public:
    // Sends one event with its payload (JSON text) to the window's page.
    using Emit = std::function<void(std::string_view event, const std::string& json)>;

    FileDropTracker(std::string label, Emit emit);

    // The pointer moved a file drag over the window. True when the drag's data should be asked
    // for now (the first motion of a drag that came in).
    bool motion();
    // The toolkit says the drag left the window: held back until idle().
    void leave();
    // The drag was dropped: the next data is the drop's. True when the data should be asked for.
    bool drop();
    // The asked-for data arrived. For the drop's data the glue then finishes the drop, as taken
    // when the page got files.
    enum class DataOutcome { NotTheDrop, DropTaken, DropRefused };
    DataOutcome data(std::string_view uri_list);
    // The main loop's next turn after a leave: a leave not followed by a drop goes out.
    void idle();

    bool inside() const { return inside_; }

private:
    void emit_paths(std::string_view event, const std::vector<std::string>& paths);
    void reset();

    std::string label_;
    Emit emit_;
    bool inside_ = false;          // between the first motion and the leave or the drop
    bool asked_ = false;           // the data of this drag was asked for
    bool entered_ = false;         // "drag-enter" went out for this drag
    bool leave_pending_ = false;
    bool dropping_ = false;
};

}  // namespace shell

// The clip library's files: a clip's details sidecar as found in the metadata folder (read,
// written again and read back), and a clip name as the interface sends it (valid UTF-8, the
// text of a JSON string).
#include <filesystem>

#include "fuzz_input.hpp"
#include "utils/clip_library.hpp"
#include "utils/utf8_utils.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& clip_library_folder() {
    static const fs::path folder = [] {
        fs::path f = tdx_fuzz::scratch_folder("clip_library");
        fs::create_directories(f / "meta");
        return f;
    }();
    return folder;
}

}  // namespace

TDX_FUZZ_TARGET(clip_library) {
    namespace cl = utils::clip_library;
    const fs::path& folder = clip_library_folder();
    const fs::path meta = folder / "meta";
    const fs::path clip = folder / "clip.mp4";
    const fs::path sidecar = cl::details_path(meta, clip);
    tdx_fuzz::put_file(sidecar, data, size);
    if (auto details = cl::read_details_at(sidecar)) {
        tdx_fuzz::require(cl::write_details(meta, clip, *details).has_value(), "read details can be written again");
        auto again = cl::read_details(meta, clip);
        tdx_fuzz::require(again && *again == *details, "written details read back the same");
    }
    const auto text = tdx_fuzz::text(data, size);
    if (utils::is_valid_utf8(text)) {
        if (auto name = cl::clean_clip_name(text)) {
            tdx_fuzz::require(utils::is_valid_utf8(*name), "a cleaned clip name is valid UTF-8");
            tdx_fuzz::require(name->find('/') == std::string::npos, "a cleaned clip name is one plain file name");
            auto again = cl::clean_clip_name(*name);
            tdx_fuzz::require(again && *again == *name, "a cleaned clip name cleans to itself");
        }
        (void)cl::meta_path(meta, fs::path(std::string(text)), cl::kDetailsSuffix);
    }
    return 0;
}

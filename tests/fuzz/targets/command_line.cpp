// The program's command line: the input's NUL-separated pieces are the arguments after the
// program path.
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "fuzz_input.hpp"

TDX_FUZZ_TARGET(command_line) {
    std::vector<std::string> args{"rivedovuzod-launcher"};
    const auto text = tdx_fuzz::text(data, size);
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    (void)cli::terminal_answer(args);
    if (auto matches = cli::parse_args(args); matches && matches->subcommand) {
        (void)cli::arg_list(*matches->subcommand);
        (void)cli::arg_words(*matches->subcommand);
    }
    return 0;
}

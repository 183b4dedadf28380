// The command contract tool: writes the table of every command's argument keys and the shapes
// its handler reads them as, or checks that a written table is the current one.
//
//   tdx_command_contract                 the table on standard output
//   tdx_command_contract --write FILE    writes it to FILE
//   tdx_command_contract --check FILE    fails when FILE is not the table of these sources

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "main/command_table.hpp"
#include "main/tools/command_contract_tool.hpp"

namespace tdx_contract {

void Table::command(std::string_view name, std::string_view handler) {
    auto& c = commands_[std::string(name)];
    c["handler"] = std::string(handler);
    c["args"] = nlohmann::ordered_json::object();
}

void Table::note(std::string_view name, std::string_view text) { commands_[std::string(name)]["note"] = std::string(text); }

void Table::arg(std::string_view name, std::string_view key, bool required, bool conditional,
                nlohmann::ordered_json shape, std::string_view where) {
    auto& args = commands_[std::string(name)]["args"];
    const std::string k(key);
    nlohmann::ordered_json entry{{"required", required && !conditional}, {"shape", std::move(shape)}};
    if (args.contains(k)) {
        // Read twice (a handler and a function it hands its arguments to): one shape, and
        // required when either read is.
        auto& old = args[k];
        if (old["shape"] != entry["shape"])
            throw std::runtime_error(fmt::format("{}: `{}` of {} is read as two shapes, here and at {}", where, k,
                                                 name, where_[std::string(name) + " " + k]));
        old["required"] = old["required"].get<bool>() || entry["required"].get<bool>();
        return;
    }
    where_[std::string(name) + " " + k] = std::string(where);
    args[k] = std::move(entry);
}

nlohmann::ordered_json Table::to_json() const {
    nlohmann::ordered_json commands = nlohmann::ordered_json::object();
    nlohmann::ordered_json unimplemented = nlohmann::ordered_json::array();
    // In the command table's order, so that the file reads like the table.
    for (const auto& spec : app::command_table()) {
        const std::string name(spec.name);
        if (commands_.contains(name))
            commands[name] = commands_[name];
        else
            unimplemented.push_back(name);
    }
    for (const auto& [name, c] : commands_.items())
        if (!commands.contains(name)) throw std::runtime_error("registered command " + name + " is not in the command table");
    return nlohmann::ordered_json{{"commands", std::move(commands)}, {"unimplemented", std::move(unimplemented)}};
}

}  // namespace tdx_contract

int main(int argc, char** argv) {
    try {
        tdx_contract::Table table;
        tdx_contract::add_all(table);
        const std::string text = table.to_json().dump(1) + "\n";
        const std::string mode = argc > 1 ? argv[1] : "";
        if (argc == 1) {
            std::cout << text;
            return 0;
        }
        if (argc != 3 || (mode != "--write" && mode != "--check")) {
            std::cerr << "usage: tdx_command_contract [--write FILE | --check FILE]\n";
            return 2;
        }
        if (mode == "--write") {
            std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
            return 0;
        }
        std::ifstream in(argv[2], std::ios::binary);
        std::ostringstream have;
        have << in.rdbuf();
        if (have.str() != text) {
            std::cerr << argv[2] << " is not the command contract of these handlers: a handler's arguments changed.\n"
                      << "Write it again with: cmake --build <build dir> --target command_contract\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "command contract: " << e.what() << "\n";
        return 1;
    }
}

// Command-line options of the stand-in tools, read as the real tools' getopt reads them:
// options anywhere, "-x VALUE" or "-xVALUE", clustered flags ("-tpreb"), "--name VALUE".
#pragma once

#include <map>
#include <string>
#include <vector>

struct tool_options {
    std::map<std::string, std::string> values;  // by option ("-P", "--offset"); flags map to ""
    std::vector<std::string> positional;
    std::string error;  // set when the command line does not read

    bool has(const std::string& option) const { return values.count(option) != 0; }
    std::string value(const std::string& option) const
    {
        const auto it = values.find(option);
        return it != values.end() ? it->second : std::string();
    }
};

// `with_value`: the single letters that take a value ("PoSsf"); `long_with_value`: the long
// options that do ("offset", "length").
tool_options read_options(const std::vector<std::string>& arguments, const std::string& with_value,
    const std::vector<std::string>& long_with_value = {});

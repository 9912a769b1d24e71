#include "tool_options.h"

#include <algorithm>

tool_options read_options(const std::vector<std::string>& arguments, const std::string& with_value,
    const std::vector<std::string>& long_with_value)
{
    tool_options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            const std::string name = a.substr(2);
            if (std::find(long_with_value.begin(), long_with_value.end(), name) == long_with_value.end()) {
                options.values[a] = "";
            } else if (i + 1 < arguments.size()) {
                options.values[a] = arguments[++i];
            } else {
                options.error = "option " + a + " needs a value";
            }
            continue;
        }
        if (a.size() < 2 || a[0] != '-') {
            options.positional.push_back(a);
            continue;
        }
        // The letters of a cluster are flags until one takes a value. That letter gets the rest of
        // the word, so with 'o' in with_value, "-tpo5" sets -t and -p and gives -o the value "5".
        for (size_t at = 1; at < a.size(); ++at) {
            const std::string option = std::string("-") + a[at];
            if (with_value.find(a[at]) == std::string::npos) {
                options.values[option] = "";
                continue;
            }
            if (at + 1 < a.size())
                options.values[option] = a.substr(at + 1);
            else if (i + 1 < arguments.size())
                options.values[option] = arguments[++i];
            else
                options.error = "option " + option + " needs a value";
            break;
        }
    }
    return options;
}

#include "run.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

// The command line as the system holds it, in UTF-16, passed on in UTF-8:
// the program speaks UTF-8 on every host, whatever code page the console
// or the C library would convert to.
int wmain(int argc, wchar_t **wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return tralvik_main(argc, argv.data());
}
#else
int main(int argc, char **argv) { return tralvik_main(argc, argv); }
#endif

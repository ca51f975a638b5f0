// Which part of the program may include which. Every #include "..." under
// src/ and include/ is resolved the way the compiler finds it (beside the
// including file, then include/, then src/) and checked against the table
// below: a room may include its own files and the faces of the rooms its
// row names, nothing else. The table is the binding version of the rooms
// ARCHITECTURE.md describes; it has no circle, so neither has the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tree_fixtures.h"

namespace {

// Folders (ending in "/": everything below them but what a longer entry
// claims) and single files, from the top of the source tree.
using places = std::vector<std::string>;

struct room {
    const char *name;
    places face;    // what the rooms above may include
    places inside;  // what only the room itself may include
    std::vector<std::string> may_include;
};

// From the top of the program down. Each row names only rooms below it.
const std::vector<room> rooms = {
    // name      face                     inside             may include
    {"main",     {},                      {"src/main.cpp"},  {"run"}},
    {"run",      {"include/run.h"},       {"src/run/"},      {"settings", "listing", "compare", "script", "ground", "seam"}},
    {"settings", {"include/settings.h"},  {"src/settings/"}, {"compare", "script", "ground", "seam"}},
    {"listing",  {"include/listing.h"},   {"src/listing/"},  {"compare", "script", "ground", "seam"}},
    {"compare",  {"include/compare.h"},   {"src/compare/"},  {"script", "ground", "seam"}},
    {"script",   {"include/script.h"},    {"src/script/"},   {"ground", "seam"}},
    // What every part shares of a run: the settings block, the run's state
    // and tables, how a run ends, the records of the walk.
    {"ground",   {"include/run_state.h", "include/run_end.h", "include/records.h"}, {}, {"seam"}},
    // The host layer's rooms: the read-ahead on the DOS layer, the DOS
    // layer on the host interface, each host on the interface (and the DOS
    // layer's headers, should it need them), never on another host.
    {"ahead",    {},                           {"src/platform/ahead/"},        {"dos", "hosts", "seam"}},
    {"posix",    {},                           {"src/platform/hosts/posix/"},  {"dos", "hosts", "seam"}},
    {"win32",    {},                           {"src/platform/hosts/win32/"},  {"dos", "hosts", "seam"}},
    {"dos",      {"src/platform/dos/"},        {},                             {"hosts", "seam"}},
    {"hosts",    {"src/platform/hosts/"},      {},                             {"seam"}},
    // The host layer's one face: the rooms above call it, its own rooms
    // implement it; it includes nothing.
    {"seam",     {"include/platform.h", "include/dos_match.h"}, {},            {}},
};

struct place_of {
    const room *in = nullptr;  // null: no room holds it
    bool on_face = false;
};

// Where `file` (a path from the top) is: the longest entry of the table
// that names it or a folder above it.
place_of room_of(const std::string &file) {
    place_of best;
    size_t best_length = 0;
    for (const room &r : rooms)
        for (const places *held_in : {&r.face, &r.inside})
            for (const std::string &held : *held_in) {
                const bool holds = held.back() == '/' ? file.compare(0, held.size(), held) == 0 : file == held;
                if (holds && held.size() > best_length) {
                    best = {&r, held_in == &r.face};
                    best_length = held.size();
                }
            }
    return best;
}

bool may_include(const room &from, const room &to) {
    return &from == &to || std::find(from.may_include.begin(), from.may_include.end(), to.name) != from.may_include.end();
}

// Every include rule the tree under `top` breaks, one line each: an
// include that names no file of the program, climbs with "..", reaches
// into another folder other than from src/ or include/, goes where its
// room's row does not let it or past another room's face; a file that
// belongs to no room; a circle of files including each other.
std::vector<std::string> include_problems(const std::filesystem::path &top) {
    namespace fs = std::filesystem;
    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> problems;
    std::map<std::string, std::vector<std::string>> includes;  // file -> the files it includes
    std::vector<std::string> files;
    for (const char *folder : {"include", "src"}) {
        if (!fs::exists(top / folder)) continue;
        for (const auto &entry : fs::recursive_directory_iterator(top / folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp"))
                files.push_back(fs::relative(entry.path(), top).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    for (const std::string &file : files) {
        const room *from = room_of(file).in;
        if (!from) problems.push_back(file + " belongs to no room");
        std::istringstream text(test::read_file((top / file).string()));
        std::string line;
        for (int number = 1; std::getline(text, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string named = m[1];
            const std::string where = file + ":" + std::to_string(number) + ": \"" + named + "\"";
            if (named.find("..") != std::string::npos) {
                problems.push_back(where + " climbs with \"..\": name it from src/");
                continue;
            }
            const std::string beside = fs::path(file).parent_path().generic_string() + "/" + named;
            std::string target;
            for (const std::string &candidate : {beside, "include/" + named, "src/" + named})
                if (fs::is_regular_file(top / candidate)) {
                    target = candidate;
                    break;
                }
            if (target.empty()) {
                problems.push_back(where + " names no file of the program");
                continue;
            }
            if (target == beside && named.find('/') != std::string::npos) {
                problems.push_back(where + " reaches into a folder below its own: name it from src/");
                continue;
            }
            includes[file].push_back(target);
            const place_of to = room_of(target);
            if (!from || !to.in) continue;
            if (!may_include(*from, *to.in))
                problems.push_back(where + ": " + from->name + " may not include " + to.in->name);
            else if (from != to.in && !to.on_face)
                problems.push_back(where + ": " + target + " is inside " + to.in->name + ", not on its face");
        }
    }
    // A circle of files: a depth-first walk meets a file still on its path.
    std::map<std::string, int> state;  // 1: on the path, 2: done
    std::vector<std::string> path;
    std::function<void(const std::string &)> visit = [&](const std::string &file) {
        state[file] = 1;
        path.push_back(file);
        for (const std::string &next : includes[file]) {
            if (state[next] == 1) {
                std::string circle;
                for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) circle += *at + " -> ";
                problems.push_back("a circle: " + circle + next);
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[file] = 2;
    };
    for (const std::string &file : files)
        if (state[file] == 0) visit(file);
    return problems;
}

std::string lines(const std::vector<std::string> &problems) {
    std::string text;
    for (const std::string &problem : problems) text += problem + "\n";
    return text;
}

TEST(Rooms, EveryIncludeOfTheProgramKeepsToItsRoom) {
    EXPECT_EQ(lines(include_problems(TRALVIK_SOURCE_DIR)), "");
}

TEST(Rooms, TheTableHasNoCircleAndNamesRoomsThatExist) {
    std::map<std::string, const room *> by_name;
    for (const room &r : rooms) by_name[r.name] = &r;
    for (const room &r : rooms)
        for (const std::string &below : r.may_include) EXPECT_TRUE(by_name.count(below)) << r.name << " names " << below;
    // Each row names only rooms of later rows: no circle can close.
    for (size_t i = 0; i < rooms.size(); ++i)
        for (const std::string &below : rooms[i].may_include)
            for (size_t j = 0; j <= i; ++j) EXPECT_NE(below, rooms[j].name) << rooms[i].name << " reaches up";
    const std::string guide = test::read_file(TRALVIK_SOURCE_DIR "/ARCHITECTURE.md");
    for (const room &r : rooms)
        for (const places *held_in : {&r.face, &r.inside})
            for (const std::string &held : *held_in) {
                EXPECT_TRUE(std::filesystem::exists(std::string(TRALVIK_SOURCE_DIR "/") + held)) << held;
                EXPECT_NE(guide.find(held), std::string::npos) << held << " is not in ARCHITECTURE.md";
            }
}

// The check itself, on a small tree of its own: each kind of break is
// caught and said, and what keeps to the rules passes.
TEST(Rooms, EachKindOfBreakIsCaught) {
    test::temp_dir top;
    test::make_file(top / "include/platform.h", "#pragma once\n");
    test::make_file(top / "include/run.h", "#include \"platform.h\"\n");
    test::make_file(top / "include/script.h", "#include \"platform.h\"\n");
    test::make_file(top / "include/compare.h", "#include \"script.h\"\n");
    test::make_file(top / "src/main.cpp", "#include \"run.h\"\n");
    test::make_file(top / "src/compare/walk.cpp", "#include \"script.h\"\n#include \"script/fields.h\"\n");
    test::make_file(top / "src/script/fields.h", "#include \"script.h\"\n");
    test::make_file(top / "src/script/fields.cpp",
                    "#include \"fields.h\"\n"
                    "#include <vector>\n"
                    "  #  include \"compare.h\"\n"
                    "#include \"run.h\"\n");
    test::make_file(top / "src/platform/dos/names.cpp",
                    "#include \"platform/hosts/host.h\"\n"
                    "#include \"platform/hosts/posix/posix_stream.h\"\n"
                    "#include \"platform/ahead/read_ahead.h\"\n"
                    "#include \"../hosts/host.h\"\n"
                    "#include \"xxhash.h\"\n");
    test::make_file(top / "src/platform/hosts/host.h", "#include \"platform.h\"\n");
    test::make_file(top / "src/platform/hosts/posix/posix_stream.h", "#include \"posix_shared.h\"\n");
    test::make_file(top / "src/platform/hosts/posix/posix_shared.h", "#include \"posix_stream.h\"\n");
    test::make_file(top / "src/platform/hosts/win32/win32_host.cpp",
                    "#include \"platform/hosts/posix/posix_stream.h\"\n"
                    "#include \"platform/dos/dos_layer.h\"\n");
    test::make_file(top / "src/platform/dos/dos_layer.h", "#pragma once\n");
    test::make_file(top / "src/platform/dos/sub/deep.h", "#pragma once\n");
    test::make_file(top / "src/platform/dos/paths.cpp", "#include \"sub/deep.h\"\n");
    test::make_file(top / "src/platform/ahead/read_ahead.h", "#include \"platform/dos/dos_layer.h\"\n");
    test::make_file(top / "src/tools/extra.cpp", "#include \"platform.h\"\n");
    EXPECT_EQ(lines(include_problems(top.path())),
              "src/compare/walk.cpp:2: \"script/fields.h\": src/script/fields.h is inside script, not on its face\n"
              "src/platform/dos/names.cpp:2: \"platform/hosts/posix/posix_stream.h\": dos may not include posix\n"
              "src/platform/dos/names.cpp:3: \"platform/ahead/read_ahead.h\": dos may not include ahead\n"
              "src/platform/dos/names.cpp:4: \"../hosts/host.h\" climbs with \"..\": name it from src/\n"
              "src/platform/dos/names.cpp:5: \"xxhash.h\" names no file of the program\n"
              "src/platform/dos/paths.cpp:1: \"sub/deep.h\" reaches into a folder below its own: name it from src/\n"
              "src/platform/hosts/win32/win32_host.cpp:1: \"platform/hosts/posix/posix_stream.h\": win32 may not "
              "include posix\n"
              "src/script/fields.cpp:3: \"compare.h\": script may not include compare\n"
              "src/script/fields.cpp:4: \"run.h\": script may not include run\n"
              "src/tools/extra.cpp belongs to no room\n"
              "a circle: src/platform/hosts/posix/posix_stream.h -> src/platform/hosts/posix/posix_shared.h -> "
              "src/platform/hosts/posix/posix_stream.h\n");
}

}  // namespace

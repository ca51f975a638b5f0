// What the help writes, as the tests expect it byte for byte: the usage
// text (on standard error, each piece followed by its pause) and the
// introduction of the list of section names (on standard output).
#pragma once

#include <string>

namespace expected {

// Adjacent literals join into one string, so each line needs its own \n; dropping one would run
// two help lines together. The tabs count as bytes too: they bring descriptions to column 32, so
// their number depends on the option's width. -skp_file=<File> has 16 characters and ends at
// column 24, so one tab is enough; -skp_dir=<File> has 15, ends at 23 and needs two. The pause
// line is spelled out twice, after the -more line and at the very end, so moving an option across
// the first one changes the expected text as well.
inline const std::string usage_text =
    "\t\t<<< tralvik: Compare two directories  Ver.1.0 >>>\n"
    "Usage: tralvik [-<options>] [-h] [dir_1 [dir_2]]\n"
    "\n"
    "Options: <f> is + or -  / <n> is a number / <File> can be wildcards.\n"
    "\t-?\t\t\tShow this help message\n"
    "\t-h[=<mode>]\t\tShow <mode> from <file> given by -in=\n"
    "\t-=<mode>\t\tChoose script from tralvik.txt\n"
    "\t-m=<mode>|#<n>\t\tChoose script by <mode> [<n>=0,...,3]\n"
    "\t-in=<file>\t\tRead script [tralvik.txt]\n"
    "\t-out=[+]<file>\t\tOutput file [+ append]\n"
    "\t-skp_file=<File>\tFile to be excluded\n"
    "\t-def_file=<File>\tFile to be chosen [*.*]\n"
    "\t-skp_dir=<File>\t\tDirectory name to be excluded\n"
    "\t-chk_sb=<f>\t\tFiles in subdirectories\t[+]\n"
    "\t-chk_1=<f>\t\tFiles only in dir1\t[+]\n"
    "\t-chk_2=<f>\t\tFiles only in dir2\t[+]\n"
    "\t-chk_12=<f>\t\tFiles both in dir1/dir2\t[+]\n"
    "\t-cmp_time=<f>\t\t Compare time stamp\t[+]\n"
    "\t-cmp_size=<f>\t\t Compare file size\t[+]\n"
    "\t-cmp_dif=<f>\t\t Compare contents\t[-]\n"
    "\t-flg_same=<f>\t\t Choose same files\t[-]\n"
    "\t-more[=<n>]\t\tStop after every <n> lines\n"
    "--- more (ESC for Quit)---\n"
    "\t-org_file=<file>\tGet time stamp\n"
    "\t-flg_new=<f>\t\t Choose newer files\t[+]\n"
    "\t-flg_old=<f>\t\t Choose older files\t[-]\n"
    "\t-flg_sb=<f>\t\tChoose all subdirectories [-]\n"
    "\t-max_file=<n>\t\tFiles in a directory [2000]\n"
    "\t-max_sb=<n>\t\tSubdirectories\t      [300]\n"
    "\t-max_skp=<n>\t\tSkipped files in a script [1000]\n"
    "\t-threads=<n>\t\tThreads reading ahead [0=auto]\n"
    "\t-head_script=<s>\tScript for start\n"
    "\t-sub_script=<s>\t\tScript for subdirectories\n"
    "\t-script=<s>\t\tScript for files\n"
    "\t-foot_script=<s>\tScript for end\n"
    "\t-exit_none=<f>\t\tExit code 64 when no file is chosen [-]\n"
    "\t-lfn=<f>\t\tLong names as the host has them [-]\n"
    "\t-digest=<d>\t\tDigests in listings: xxh128, sha256 [-]\n"
    "\t-dirs=<f>\t\tDirectories as entries, dir2's too [-]\n"
    "\t-time_window=<n>\tTimes within <n> seconds are equal [0]\n"
    "\t-time_hour=<f>\t\tTimes one hour apart are equal [-]\n"
    "\t-links=<f>\t\tFollow symbolic links (- : as entries) [+]\n"
    "\t-nfc=<f>\t\tNames paired by their Unicode NFC form [-]\n"
    "\n"
    "\tTRALVIK=<options>\tEnvironment: options before these\n"
    "\tScript files from ., the user's config, the program's\n"
    "\n"
    "\t-m= -in=<file>\t\tDefault script from <file>\n"
    "\t-m=#2 dir_1 dir_2\tPick up files only in dir_1\n"
    "\t-m=#3 dir_1 dir_2\tPick up files in dir_1 newer than in dir_2\n"
    "\n"
    "\t\t\t<<< tralvik.txt >>>\n"
    "--- more (ESC for Quit)---\n";

// Holds no pause line and no section names, and ends with an empty line. The indents line up: a
// tab, the eight characters of "Example:" and another tab reach column 24, as the three tabs of
// the following lines do.
inline const std::string introduction =
    "\tUse -h=<mode> option to get more information\n"
    "\n"
    "\tExample:\ttralvik -h=short\n"
    "\t\t\ttralvik -in=my.txt -h=backup\n"
    "\t\t\ttralvik -h\n"
    "\n"
    "\t\t\t--- List of <mode> ---\n"
    "\n";

// Must stay the same, byte for byte, as the two pause lines written out in usage_text, which are
// not built from this constant; a new wording has to go into all three places.
inline const std::string pause = "--- more (ESC for Quit)---\n";

}  // namespace expected

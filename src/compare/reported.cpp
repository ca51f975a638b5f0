// What the script interpreter reads of the walk: where it stands, the blank
// record of the head, sub and foot scripts, and the mark of the directory
// whose sub script has run.
#include "compare.h"
#include "script.h"

const char *reported_drive(int side) { return side == 1 ? cmp.drive_1 : cmp.drive_2; }

const char *reported_dir_part(int side) { return side == 1 ? cmp.dir_part_1 : cmp.dir_part_2; }

int reported_root_length(int side) { return side == 1 ? cmp.root_len_1 : cmp.root_len_2; }

bool sub_script_due() {
    if (cmp.sub_script_mark >= cmp.dir_number) return false;
    cmp.sub_script_mark = cmp.dir_number;
    return true;
}

file_entry &blank_record() { return cmp.blank_entry; }

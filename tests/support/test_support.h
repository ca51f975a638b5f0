// The helpers of the tests together, for a test that uses several: trees
// with set contents and times (tree_fixtures.h), runs of programs and of
// program code (processes.h), runs at a terminal and runs steered while
// they go on (terminals.h), and the few POSIX calls under their Windows
// names (posix_shim.h).
#pragma once

#include "posix_shim.h"
#include "processes.h"
#include "terminals.h"
#include "tree_fixtures.h"

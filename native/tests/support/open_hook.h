// A test's hold on the moment a folder is opened by name: the test
// program's openat calls the hook first for an open with O_DIRECTORY, with
// the folder the name is relative to, so that a test can change the file
// system at exactly that step, as a race would. Null unless a test set it.
#pragma once

extern "C" {
extern void (*fq_test_before_folder_open)(int dir, const char* name);
}

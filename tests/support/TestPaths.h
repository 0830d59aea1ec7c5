#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vxtest {

// Folder of the source tree (for checked-in fixtures) and a fresh scratch
// folder per test program under the build tree, removed by nobody: the build
// tree is disposable.
std::string sourceDir();
std::string scratchDir();

// Runs a shell command and returns its exit status; standard output is
// captured into *out when out is given.
int runCommand(const std::string& command, std::string* out = nullptr);
// Runs a shell command in a child process that calls inChild first (to set
// a limit or give up rights; false ends the child with status 126), with
// standard output and error captured into *out when out is given. The wait
// status, -1 when the child could not be made.
int runInChild(const std::string& command, const std::function<bool()>& inChild, std::string* out = nullptr);

// True when an external program is on the PATH.
bool haveProgram(const std::string& name);
// Every byte of the file; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

// Puts bytes at path as every writer here does: a new file under another
// name, renamed over the path (the old file lives on for whoever holds it
// open). False when that fails.
bool replaceFileByRename(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes bytes over the file at path in place (the same file, cut to their
// length), and sets its time of last write one second past what it was, as
// a clock that ticked between the two writes: the change shows even when
// the size stays. False when that fails.
bool writeFileInPlace(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes bytes over the file at path in place and puts its times of last
// access and write back as they were, as touch -r, cp -p onto an existing
// file and rsync --inplace -t do. Only the change time, which no writer
// sets, tells: the write waits for the clock the file system takes it from
// to pass the file's change time first (at most one tick of that clock).
// False when that fails.
bool writeFileInPlaceKeepingTimes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vxtest

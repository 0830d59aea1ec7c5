/*
 * Checks the in-memory Windows-style registry behind VXWinRegistry: values keep their type and
 * size, key and value names ignore case, enumeration negotiates buffer sizes, and the whole hive
 * dumps to a sorted text form that loads back unchanged. Later tests back the registry with a
 * folder holding one registry.txt, rewritten whenever a value is set. They check the file's
 * private mode, that no temporary file is left, that a file which failed to load is never
 * replaced, and that links or pipes at its names are never written through. Each test gets a fresh
 * registry from the fixture, and the folder tests switch back to memory at their end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWinRegistry.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel::win;

namespace {

// Key path used under HKEY_LOCAL_MACHINE; the first test reopens it in a different letter case.
const char kKey[] = "Software\\Vantrel\\Vantrel Pellora View Browser Plug-in";

// The size passed counts the terminating zero, which a REG_SZ value must carry or the set is
// refused.
LONG setString(HKEY k, const char* name, const std::string& v) {
  return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1));
}
// Stores the four bytes of v as a REG_DWORD.
LONG setDword(HKEY k, const char* name, DWORD v) {
  return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

class RegistryTest : public ::testing::Test {
 protected:
  VXHeadlessHost host;  // a fresh in-memory registry
};

// Sets the user's "Breakpoint" value, which saves the registry; its status.
LONG setUserBreakpoint(DWORD value) {
  // RegCreateKeyExA opens the key when it already exists, so this works on a fresh or a loaded
  // hive; if opening fails, that status is returned and no value is set.
  HKEY k;
  const LONG opened = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &k, nullptr);
  if (opened != 0) return opened;
  const LONG set = setDword(k, "Breakpoint", value);
  RegCloseKey(k);
  return set;
}

TEST_F(RegistryTest, ValuesRoundTripWithTypeAndSizeChecks) {
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k), 2) << "a missing key is error 2";
  DWORD disp = 0;
  // The parent keys Software and Vantrel are made along the way, which is why deleting
  // Software\Vantrel below meets subkeys.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp), 0);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  EXPECT_EQ(setString(k, "InstallPath", "/opt/vantrel"), 0);
  EXPECT_EQ(setDword(k, "Breakpoint", 85), 0);
  const BYTE three[3] = {1, 2, 3};
  // A REG_DWORD must be exactly four bytes, so three are refused.
  EXPECT_EQ(RegSetValueExA(k, "Bad", 0, REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(k, "Bad", 0, REG_SZ, three, 3), ERROR_INVALID_PARAMETER) << "no terminating zero";
  RegCloseKey(k);

  // Key paths match whatever their letter case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\VANTREL\\vantrel pellora view browser plug-in", 0,
                          KEY_READ, &k),
            0);
  char path[260];
  DWORD size = sizeof path, type = 0;
  // Value names ignore case too; the size comes back as 13, the 12 characters of /opt/vantrel plus
  // its zero.
  ASSERT_EQ(RegQueryValueExA(k, "installpath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 13u);
  EXPECT_STREQ(path, "/opt/vantrel");
  char small[4];
  size = sizeof small;
  // A buffer that is too small gives ERROR_MORE_DATA and sets size to the 13 bytes needed.
  EXPECT_EQ(RegQueryValueExA(k, "InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 13u);
  DWORD d = 0;
  size = sizeof d;
  ASSERT_EQ(RegQueryValueExA(k, "Breakpoint", nullptr, &type, reinterpret_cast<BYTE*>(&d), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(d, 85u);
  // A missing value gives 2, the same code as a missing key, even when no data buffer is given.
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, &type, nullptr, &size), 2);
  EXPECT_EQ(setDword(k, "Other", 1), ERROR_ACCESS_DENIED) << "opened read-only";
  RegCloseKey(k);

  // RegDeleteKeyA refuses a key that has subkeys, while RegDeleteTreeA removes it with everything
  // below it.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Vantrel"), ERROR_ACCESS_DENIED) << "it has subkeys";
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Vantrel"), 0);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k), 2);
}

TEST_F(RegistryTest, EnumerationGivesNamesAndDataWithSizeNegotiation) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Enum\\Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            0);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Enum", 0, KEY_ALL_ACCESS, &k), 0);
  ASSERT_EQ(setString(k, "Name", "abc"), 0);

  char name[16];
  DWORD nameSize = 5;  // "Child" needs 6 with its zero
  EXPECT_EQ(RegEnumKeyExA(k, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The failed call reports the needed size including the zero, and passing that size back
  // succeeds.
  EXPECT_EQ(nameSize, 6u);
  ASSERT_EQ(RegEnumKeyExA(k, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Child");
  EXPECT_EQ(nameSize, 5u) << "the length without the zero";
  EXPECT_EQ(RegEnumKeyExA(k, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  BYTE data[8];
  DWORD type = 0, dataSize = 2;
  nameSize = sizeof name;
  // Data size is negotiated like name size: 2 bytes are too few for abc plus its zero, which needs
  // 4.
  EXPECT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 4u);
  dataSize = 0;
  nameSize = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, &type, nullptr, &dataSize), 0) << "size alone";
  EXPECT_EQ(dataSize, 4u);
  nameSize = sizeof name;
  // A data buffer without a size pointer is refused.
  EXPECT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  dataSize = sizeof data;
  nameSize = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, &type, data, &dataSize), 0);
  EXPECT_STREQ(name, "Name");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(reinterpret_cast<const char*>(data), "abc");
  // Index 1 is past the key's only value.
  EXPECT_EQ(RegEnumValueA(k, 1, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_NO_MORE_ITEMS);

  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Enum"), 0);
  // The handle stays open after its key is deleted, and calls on it then report ERROR_KEY_DELETED.
  EXPECT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_KEY_DELETED);
  RegCloseKey(k);
}

TEST_F(RegistryTest, DumpIsSortedAndLoadsBack) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantrel\\Measure", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            0);
  setDword(k, "ShowPixel", 1);
  setDword(k, "DisplayUnits", 3);
  // An empty value name is the key's default value, written @ in the dump with its quotes and
  // backslash escaped.
  setString(k, "", "default \"quoted\" \\ value");
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ".orx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  setString(k, "Content Type", "image/x-orx");
  const BYTE blob[3] = {0, 0xAB, 0x10};
  // Binary data is dumped as hex with its type number 3 and comma-separated bytes.
  RegSetValueExA(k, "Blob", 0, REG_BINARY, blob, 3);
  RegCloseKey(k);
  // Roots come out in name order and each key after its parent, with parent keys listed even when
  // they hold no values; value names are sorted within a key whatever order they were set in.
  const std::string golden =
      "[HKEY_CLASSES_ROOT]\n"
      "[HKEY_CLASSES_ROOT\\.orx]\n"
      "\"Blob\"=hex(3):00,ab,10\n"
      "\"Content Type\"=\"image/x-orx\"\n"
      "[HKEY_CURRENT_USER]\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "[HKEY_CURRENT_USER\\Software\\Vantrel]\n"
      "[HKEY_CURRENT_USER\\Software\\Vantrel\\Measure]\n"
      "@=\"default \\\"quoted\\\" \\\\ value\"\n"
      "\"DisplayUnits\"=dword:00000003\n"
      "\"ShowPixel\"=dword:00000001\n";
  const std::string dump = VXWinRegistry::dump();
  EXPECT_EQ(dump, golden);
  std::string error;
  // Loading the dump rebuilds the same hive, so a second dump still matches.
  ASSERT_TRUE(VXWinRegistry::load(dump, &error)) << error;
  EXPECT_EQ(VXWinRegistry::dump(), golden);
}

TEST_F(RegistryTest, FolderBackedRegistryIsPrivateAtomicAndSurvivesCorruption) {
  const std::string dir = vxtest::scratchDir() + "/reg";
  std::filesystem::remove_all(dir);
  std::string error;
  // The folder was just removed, so useFolder has to create it.
  ASSERT_TRUE(VXWinRegistry::useFolder(dir, &error)) << error;
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr),
            0);
  // Setting the value saves the hive into registry.txt.
  setDword(k, "Breakpoint", 85);
  RegCloseKey(k);
  struct stat st;
  ASSERT_EQ(stat((dir + "/registry.txt").c_str(), &st), 0);
  // Only the owner may read or write the saved file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary left behind";
  const std::string saved = VXWinRegistry::dump();
  // Switching to memory and back reloads the file, which must give the hive that was saved.
  VXWinRegistry::useMemory();
  ASSERT_TRUE(VXWinRegistry::useFolder(dir, &error)) << error;
  EXPECT_EQ(VXWinRegistry::dump(), saved);

  // The second line holds a dword that cannot be parsed, and the error gives that line's 1-based
  // number.
  std::ofstream(dir + "/registry.txt") << "[HKEY_CURRENT_USER\\Software]\n\"x\"=dword:zz\n";
  EXPECT_FALSE(VXWinRegistry::useFolder(dir, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_EQ(VXWinRegistry::dump(), "") << "a corrupt file gives an empty hive";
  VXWinRegistry::useMemory();
}

// A user's file with one malformed line among good keys: the folder is
// refused, and what is written afterwards never replaces the file.
TEST_F(RegistryTest, FileThatFailsToLoadIsNeverOverwritten) {
  const std::string dir = vxtest::scratchDir() + "/reg-bad";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string text =
      "[HKEY_CURRENT_USER\\Software\\Vantrel\\PelloraView]\n\"Breakpoint\"=dword:00000055\n"
      "\"TargetSize\"=dword:0x12\n\"Transport\"=\"jpeg\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vantrel\\Vantrel Pellora View Browser Plug-in]\n"
      "\"InstallPath\"=\"/opt/vantrel\"\n";
  std::ofstream(dir + "/registry.txt") << text;
  std::string error;
  // The third line, dword:0x12, is the malformed one, and the error names it.
  EXPECT_FALSE(VXWinRegistry::useFolder(dir, &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  // Even the well-formed keys before and after the bad line are not loaded.
  EXPECT_EQ(VXWinRegistry::dump(), "");
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantrel\\PelloraView", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  // The set succeeds in memory, yet the file keeps its original text and no second file appears.
  EXPECT_EQ(setDword(k, "Breakpoint", 70), 0);
  RegCloseKey(k);
  std::ifstream in(dir + "/registry.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  VXWinRegistry::useMemory();
}

// Links planted beside the file (at the name the temporary file had, which
// an earlier version opened with O_TRUNC) and at the file's own name: the
// files they name keep their bytes and their bits, and the link at the
// file's name is left a link (the save is refused, not renamed over it).
TEST_F(RegistryTest, LinksAtItsNamesAreNeverWrittenThrough) {
  const std::string dir = vxtest::scratchDir() + "/reg-links";
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(VXWinRegistry::useFolder(dir, &error)) << error;
  // A regular file with known bytes and mode 0644, which both links below point at.
  std::ofstream(dir + "/victim.txt") << "victim";
  ASSERT_EQ(::chmod((dir + "/victim.txt").c_str(), 0644), 0);
  // The link's name is registry.txt.tmp. followed by this process's id.
  ASSERT_EQ(::symlink("victim.txt", (dir + "/registry.txt.tmp." + std::to_string(::getpid())).c_str()), 0);
  // Sets Breakpoint, which saves the hive, then checks victim.txt still holds its bytes and its
  // 0644 mode.
  auto setAndCheck = [&](DWORD value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vantrel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              0);
    EXPECT_EQ(setDword(k, "Breakpoint", value), 0);
    RegCloseKey(k);
    std::ifstream in(dir + "/victim.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/victim.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  };
  // With only the link at the temporary name present, the save still lands: registry.txt holds 85,
  // written 0x55.
  setAndCheck(85);
  std::ifstream saved(dir + "/registry.txt", std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(saved), {}).find("dword:00000055"), std::string::npos);

  ASSERT_EQ(::unlink((dir + "/registry.txt").c_str()), 0);
  // Now registry.txt itself is a link; setting the value still returns 0, the victim keeps its
  // bytes and the link remains.
  ASSERT_EQ(::symlink("victim.txt", (dir + "/registry.txt").c_str()), 0);
  setAndCheck(86);
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/registry.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  VXWinRegistry::useMemory();
}

// A pipe at the file's name (held open at both ends by this test, so that
// no open of it waits): the folder is refused at once, and a pipe put there
// after the file loaded is never written into. Either way it stays a pipe.
TEST_F(RegistryTest, APipeAtItsNameIsRefusedAtOnce) {
  const std::string dir = vxtest::scratchDir() + "/reg-fifo";
  const std::string file = dir + "/registry.txt";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Opening a FIFO read-write does not wait for a peer, and O_NONBLOCK keeps the read below from
  // blocking.
  int held = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::string error;
  EXPECT_FALSE(VXWinRegistry::useFolder(dir, &error));
  EXPECT_NE(error.find(file + " is not a regular file"), std::string::npos) << error;
  ::close(held);

  // With the pipe gone the folder loads, and a new pipe is then put at the file's name.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_TRUE(VXWinRegistry::useFolder(dir, &error)) << error;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  held = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The set reports success even though the save does not go into the pipe.
  EXPECT_EQ(setUserBreakpoint(85), 0);
  char got[64];
  // With nothing written, read returns 0 or -1, so the result is at most 0.
  EXPECT_LE(::read(held, got, sizeof got), 0) << "nothing was written into the pipe";
  ::close(held);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Only the pipe remains in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file is left";
  VXWinRegistry::useMemory();
}

// A fresh home: the folder is made with its missing parents, private.
TEST_F(RegistryTest, FolderIsMadeWithItsParents) {
  const std::string top = vxtest::scratchDir() + "/reg-home";
  std::filesystem::remove_all(top);
  // Three levels of folders below top are missing, and useFolder creates them all.
  const std::string dir = top + "/.local/share/vantrel/registry";
  std::string error;
  ASSERT_TRUE(VXWinRegistry::useFolder(dir, &error)) << error;
  EXPECT_EQ(setUserBreakpoint(85), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/registry.txt"));
  // The first missing parent and the folder itself are both made with mode 0700.
  for (const std::string& d : {top + "/.local", dir}) {
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  VXWinRegistry::useMemory();
}

}  // namespace

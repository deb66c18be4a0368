// The known folders from the environment, the settings ini file, and the
// single-instance lock.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/server/core/lwxfolders.h"
#include "app/server/core/lwxinifile.h"
#include "app/server/core/lwxinstance.h"
#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

// Checks three start-up services against real files and processes: the folder lookup, the settings
// ini file and the single-instance lock. The lookup tests feed a map through this reader, so the
// process's own environment plays no part, and an empty value is answered as nullopt just like a
// missing name. Tests that touch the disk work in a temporary folder of their own, and they open
// further objects on the same path to see what the file or the lock really holds.
TEnvironmentReader Environment(std::map<std::string, std::string> values) {
  // The map is captured by value because the reader outlives this call and its parameter.
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

TEST(KnownFolders, ComeFromTheirVariablesElseTheXDGFoldersElseTheHomeFolder) {
  struct TCase {
    std::map<std::string, std::string> Values;
    const char* Config;
    const char* Documents;
  } cases[] = {
      {{{"LODGEWISE_DATA_DIR", "/t/data"}, {"LODGEWISE_DOCUMENTS_DIR", "/t/docs/"}, {"HOME", "/h"}},
       "/t/data/",
       "/t/docs/"},
      {{{"XDG_DATA_HOME", "/x/share"}, {"XDG_DOCUMENTS_DIR", "/x/Docs"}, {"HOME", "/h"}},
       "/x/share/LodgewiseServer/",
       "/x/Docs/LodgewiseServer/"},
      {{{"HOME", "/h"}}, "/h/.local/share/LodgewiseServer/", "/h/Documents/LodgewiseServer/"},
      // An empty variable counts as unset.
      {{{"LODGEWISE_DATA_DIR", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/h/"}},
       "/h/.local/share/LodgewiseServer/",
       "/h/Documents/LodgewiseServer/"},
  };
  for (const TCase& c : cases) {
    // A folder from a LODGEWISE variable is taken as it is, with a trailing slash added only where
    // it lacks one ("/t/data" gives "/t/data/"), while the XDG and home folders get
    // "LodgewiseServer/" appended.
    TKnownFolders folders = KnownFolders(Environment(c.Values), "/opt/lw/bin/lodgewise-server");
    EXPECT_EQ(folders.ConfigFolder, c.Config);
    EXPECT_EQ(folders.DocumentsFolder, c.Documents);
    EXPECT_EQ(folders.ProgramFolder, "/opt/lw/bin/");
  }
}

TEST(KnownFolders, EnsureFolderMakesMissingParents) {
  TTempFolder root;
  const std::string folder = root.NativePath("a/b/c/");
  EnsureFolder(folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EnsureFolder(folder);  // twice is fine
  // A regular file stands where a parent folder is needed, so the folder below it cannot be made
  // and the call must throw.
  std::ofstream(root.NativePath("file")) << "x";
  EXPECT_THROW(EnsureFolder(root.NativePath("file/below/")), ECVNException);
}

TEST(IniFile, ReadsWritesAndKeepsOtherEntries) {
  TTempFolder root;
  const std::string path = root.NativePath("settings.ini");
  {
    TIniFile missing(path);
    EXPECT_EQ(missing.ReadString("Settings", "Created", "NOT SET"), "NOT SET");
    EXPECT_FALSE(missing.HasSection("Settings"));
  }
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // ini file is opened. Only the first "=" splits an entry, which keeps "y=1" in the URI, and the
  // broken line is passed over.
  std::ofstream(path)
      << "; comment\n[PABX]\nActive = yes\nbroken line\n[SiteMinder]\nWSURI=https://a.invalid/x?y=1\n";
  TIniFile ini(path);
  EXPECT_TRUE(ini.ReadBool("PABX", "Active", false));
  EXPECT_FALSE(ini.ReadBool("PABX", "Missing", false));
  EXPECT_EQ(ini.ReadString("SiteMinder", "WSURI", ""), "https://a.invalid/x?y=1");
  // Names compare exactly.
  EXPECT_EQ(ini.ReadString("pabx", "Active", "none"), "none");
  ini.WriteString("Settings", "v", "4.2.0.0");
  ini.Save();
  TIniFile again(path);
  EXPECT_EQ(again.ReadString("Settings", "v", ""), "4.2.0.0");
  EXPECT_TRUE(again.ReadBool("PABX", "Active", false));
  // The default is true here, so "maybe" shows that unknown text falls back to the default, while
  // "no" and "0" must be recognised to give false.
  for (auto [text, expected] :
       {std::pair{"1", true}, {"TRUE", true}, {"no", false}, {"0", false}, {"maybe", true}}) {
    std::ofstream(path) << "[PABX]\nActive=" << text << "\n";
    EXPECT_EQ(TIniFile(path).ReadBool("PABX", "Active", true), expected) << text;
  }
}

TEST(SingleInstance, ASecondCopyIsRefusedUntilTheFirstEnds) {
  TTempFolder root;
  const std::string folder = root.NativePath() + "/";
  EXPECT_EQ(kAlreadyRunningText,
            "You are already running Lodgewise Database Server!\n\nOnly 1 copy can run on a PC!");
  {
    TSingleInstance first(folder);
    EXPECT_TRUE(first.Acquired());
    // The second copy is refused even within one process, so a lock owned by the process as a
    // whole would not do.
    TSingleInstance second(folder);
    EXPECT_FALSE(second.Acquired());
  }
  TSingleInstance third(folder);
  EXPECT_TRUE(third.Acquired());
}

TEST(SingleInstance, TheLockOfAKilledProcessIsReleased) {
  TTempFolder root;
  const std::string folder = root.NativePath() + "/";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSingleInstance held(folder);
    const char acquired = held.Acquired() ? '1' : '0';
    // The byte tells the parent that the lock has been tried; its read blocks until then. The
    // child leaves by _exit so that it never runs on into the parent's tests.
    if (write(ready[1], &acquired, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char acquired = 0;
  ASSERT_EQ(read(ready[0], &acquired, 1), 1);
  EXPECT_EQ(acquired, '1');
  EXPECT_FALSE(TSingleInstance(folder).Acquired());
  // SIGKILL lets no destructor run, so the release has to come from the system. Waiting for the
  // child ensures it has ended before the lock is tried again.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(TSingleInstance(folder).Acquired());
  close(ready[0]);
  close(ready[1]);
}

TEST(SingleInstance, AFolderThatCannotHoldTheLockIsAnError) {
  TTempFolder root;
  // A missing folder is not created and raises an error, unlike a held lock, which only makes
  // Acquired false.
  EXPECT_THROW(TSingleInstance(root.NativePath("missing/")), ECVNException);
}

}  // namespace
}  // namespace cvn::test

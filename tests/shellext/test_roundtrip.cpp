// Whole hand-offs: the launcher (or the library in this process) starts a program with "/c"
// and waits; a stand-in program reads the block with the program's reader and signals.
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"

#include "shellexttest.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace shellexttest;
using testsupport::ShellQuote;

namespace {

std::string Fake() { return testsupport::BinDir() + "/handoff_fake"; }

bool BlockExists() {
    int fd = shm_open(handoff::BlockName().c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool EventExists() {
    sem_t* event = sem_open(handoff::EventName().c_str(), 0);
    if (event != SEM_FAILED) sem_close(event);
    return event != SEM_FAILED;
}

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Where the stand-in program reports; lets it end when the test is over.
class FakeOutput {
public:
    ~FakeOutput() { std::ofstream(dir_.File("release")) << "go"; }
    std::string Dir() const { return dir_.Path().string(); }
    std::string Read(const char* name) const { return ReadText(dir_.File(name)); }
    bool Has(const char* name) const { return fs::exists(dir_.File(name)); }

private:
    testsupport::TempDir dir_;
};

// Runs a command with the stand-in's report folder in its environment.
testsupport::CommandResult RunWith(const FakeOutput& out, const std::string& cwd,
                                   const std::string& command) {
    return testsupport::Run("cd " + ShellQuote(cwd) + " && LUMEN_FAKE_OUT=" + ShellQuote(out.Dir()) +
                            " " + command + " 2>&1");
}

class HandoffRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        Touch(work_.Path() / "a.jpg");
        Touch(work_.Path() / "pics" / "x.png");
        Touch(work_.Path() / "pics" / "y.txt");
        Touch(work_.Path() / "pics" / "z" / "deep.png");
        fs::create_directories(work_.Path() / "empty");
        WriteSettings({{"ExePath", Fake()}, {"Language", ""}});
    }
    void TearDown() override {
        EXPECT_FALSE(BlockExists());
        EXPECT_FALSE(EventExists());
    }
    std::string Work(const std::string& name = "") const { return (work_.Path() / name).string(); }

    testsupport::TempDir work_;
};

} // namespace

TEST_F(HandoffRoundTrip, LauncherHandsTheSelectionToTheProgram) {
    FakeOutput out;
    // Relative paths become full ones; a name with a carriage return cannot travel.
    auto r = RunWith(out, Work(),
                     ShellQuote(testsupport::BinDir() + "/tobrel") +
                         " a.jpg pics \"$(printf 'bad\\rname.jpg')\" " + ShellQuote(Work("empty")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The launcher came back while the program still runs (it waits for the end of this
    // test): it returned on the signal, not on the program's end.
    const pid_t program = std::stoi(out.Read("pid"));
    EXPECT_EQ(kill(program, 0), 0);
    // The program notes the signal just after giving it, so the launcher may be back first.
    for (int i = 0; i < 500 && out.Read("signalled").empty(); ++i) usleep(10000);
    EXPECT_EQ(out.Read("signalled"), "yes");
    EXPECT_EQ(out.Read("args"), "/c\n");

    const std::string expected =
        Work("a.jpg") + "\r" + Work("pics") + "\r" + Work("empty") + "\r" + std::string(1, '\0');
    EXPECT_EQ(out.Read("block"), expected);
    EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n" + Work("pics") + "\n" + Work("empty") + "\n");
}

TEST_F(HandoffRoundTrip, TheNautilusScriptRunsTheSameHandOff) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    ASSERT_EQ(lib.registerServer(), S_OK);
    FakeOutput out;
    auto r = RunWith(out, Work(),
                     ShellQuote(DataDir() + "/nautilus/scripts/Resize Image...") + " " +
                         ShellQuote(Work("a.jpg")) + " " + ShellQuote(Work("pics")));
    lib.unregisterServer();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n" + Work("pics") + "\n");
}

TEST_F(HandoffRoundTrip, LauncherReportsAMissingInstallation) {
    RemoveSetting("ExePath");
    FakeOutput out;
    auto r = RunWith(out, Work(), ShellQuote(testsupport::BinDir() + "/tobrel") + " a.jpg");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("not installed"), std::string::npos) << r.output;
    EXPECT_FALSE(out.Has("args")); // the program was not started
}

TEST_F(HandoffRoundTrip, AProgramThatEndsWithoutSignallingEndsTheWait) {
    const std::vector<uint8_t> block = handoff::BuildHandoffBlock({Work("a.jpg")});
    // Not the time limit: the wait saw the program end.
    EXPECT_EQ(handoff::RunHandoff(block, "/bin/true"), handoff::HandoffOutcome::ProgramExited);
    EXPECT_EQ(handoff::RunHandoff(block, "/bin/false"), handoff::HandoffOutcome::ProgramExited);

    // Through the handler: the failed hand-off is reported as a failure.
    WriteSettings({{"ExePath", "/bin/true"}, {"Language", ""}});
    tobrel::IShellExtInit* init = NewHandler();
    ASSERT_NE(init, nullptr);
    std::string path = Work("a.jpg");
    const char* paths[] = {path.c_str()};
    tobrel::DataObject data{paths, 1};
    ASSERT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
    tobrel::IContextMenu* menu = nullptr;
    ASSERT_EQ(init->QueryInterface(tobrel::kIidContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    tobrel::InvokeCommandInfo info;
    EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
    menu->Release();
    init->Release();
}

TEST_F(HandoffRoundTrip, AProgramThatCannotStartIsNotWaitedFor) {
    const std::string notExecutable = Work("a.jpg");
    const std::vector<uint8_t> block = handoff::BuildHandoffBlock({notExecutable});
    EXPECT_EQ(handoff::RunHandoff(block, notExecutable), handoff::HandoffOutcome::NotStarted);
    EXPECT_EQ(handoff::RunHandoff(block, Work("missing-program")),
              handoff::HandoffOutcome::NotStarted);
}

TEST_F(HandoffRoundTrip, ABlockInFlightIsNeitherReplacedNorHandedOver) {
    int fd = shm_open(handoff::BlockName().c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << "a hand-off block exists already";
    const std::string busy = "/other/hand-off.jpg\r";
    ASSERT_EQ(write(fd, busy.data(), busy.size()), ssize_t(busy.size()));

    FakeOutput out;
    setenv("LUMEN_FAKE_OUT", out.Dir().c_str(), 1);
    handoff::HandoffOutcome outcome =
        handoff::RunHandoff(handoff::BuildHandoffBlock({Work("a.jpg")}), Fake());
    unsetenv("LUMEN_FAKE_OUT");
    EXPECT_EQ(outcome, handoff::HandoffOutcome::BlockFailed);
    EXPECT_FALSE(out.Has("args"));

    std::string content(busy.size(), '\0');
    EXPECT_EQ(pread(fd, content.data(), content.size(), 0), ssize_t(busy.size()));
    EXPECT_EQ(content, busy);
    close(fd);
    shm_unlink(handoff::BlockName().c_str());
}

// SPDX-License-Identifier: GPL-3.0-or-later
// A pipe (or another file that is not a regular file) in place of a file the program reads
// must never block it: the list's details, the language file and the settings file.
#include "app/langtable.h"
#include "settings/settingsroot.h"
#include "support/testsupport.h"
#include "widgets/mainwnd/filedetails.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// Runs `work` in a child process; true when it ended, with exit status 0, within the time.
bool FinishesWithin(std::chrono::seconds limit, const std::function<bool()>& work) {
    const pid_t child = fork();
    if (child == 0) _exit(work() ? 0 : 1);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

} // namespace

TEST(FifoInputs, AreNeverWaitedOn) {
    testsupport::TempDir dir;
    const std::string fifo = dir.File("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_TRUE(FinishesWithin(std::chrono::seconds(10), [&] {
        const FileDetails details = ReadFileDetails(QString::fromStdString(fifo));
        return details.resolution.isEmpty() && !details.statOk;
    })) << "list details";

    EXPECT_TRUE(FinishesWithin(std::chrono::seconds(10), [&] {
        CLangTable lang;
        lang.SetFile(QString::fromStdString(fifo));
        return lang.GetText(1000, 1001).isEmpty();
    })) << "language file";

    // The settings file itself replaced by a pipe: the defaults apply.
    const std::string config = dir.File("config");
    std::filesystem::create_directories(config + "/Vellorin");
    ASSERT_EQ(mkfifo((config + "/Vellorin/Lumenstack.ini").c_str(), 0600), 0);
    EXPECT_TRUE(FinishesWithin(std::chrono::seconds(10), [&] {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        auto settings = settingsroot::Open();
        return settings->value("Conversion Options/Width", 120).toInt() == 120;
    })) << "settings file";
}

// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#include "bench/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with posix_spawn, its output going to a temporary file, and follows it until
// wait4 has reaped it. The process id doubles as the state: it is positive while a child is still
// to be reaped and -1 otherwise, so hasExited, stop and the destructor can be called again after
// the end. The two waits poll hasExited with short sleeps, and stop builds on the same calls
// before it turns to SIGKILL.
extern char** environ;

namespace kolt::bench
{

namespace
{
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

ChildProcess::ChildProcess (const juce::String& program, const std::vector<juce::String>& arguments)
{
    std::vector<std::string> argumentStrings { program.toStdString() };

    for (const auto& argument : arguments)
        argumentStrings.push_back (argument.toStdString());

    // The pointers lead into argumentStrings, so that vector has to be complete before this one is
    // filled: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv;

    for (auto& argument : argumentStrings)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    const auto outputPath = outputFile.getFile().getFullPathName().toStdString();
    ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                        0600);
    ::posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    startMs = nowMs();
    const auto spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&actions);

    // posix_spawn returns the error number itself, so it is this value and not errno that strerror
    // gets.
    if (spawned != 0)
    {
        pid = -1;
        throw std::runtime_error ("Cannot start " + argumentStrings[0] + ": " + std::strerror (spawned));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::hasExited()
{
    if (pid < 0)
        return true;

    int status = 0;
    const auto reaped = ::wait4 (pid, &status, WNOHANG, &usage);

    if (reaped != pid)
        return false;

    wallMs = nowMs() - startMs;
    // An exit code of 3 gives 3, while an end by SIGTERM (15) gives 128 + 15 = 143.
    exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    // The system may give a reaped id to a new process, so it is dropped here and stop cannot
    // signal a stranger.
    pid = -1;
    return true;
}

bool ChildProcess::waitForExit (int timeoutMs)
{
    const auto deadline = nowMs() + timeoutMs;

    while (! hasExited())
    {
        if (nowMs() >= deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

juce::String ChildProcess::waitForFirstLine (int timeoutMs)
{
    const auto deadline = nowMs() + timeoutMs;

    for (;;)
    {
        const auto output = getOutput();

        // A line without its newline may still be growing, so the loop goes on until the newline
        // is there.
        if (output.containsChar ('\n'))
            return output.upToFirstOccurrenceOf ("\n", false, false);

        if (hasExited())
            throw std::runtime_error ("The child ended (exit status " + std::to_string (exitStatus)
                                      + ") before its first line: " + output.toStdString());

        if (nowMs() >= deadline)
            throw std::runtime_error ("No first line from the child within " + std::to_string (timeoutMs) + " ms");

        juce::Thread::sleep (2);
    }
}

void ChildProcess::stop()
{
    if (hasExited())
        return;

    ::kill (pid, SIGTERM);

    if (waitForExit (stopWaitMs))
        return;

    ::kill (pid, SIGKILL);
    int status = 0;
    ::wait4 (pid, &status, 0, &usage);
    exitStatus = 128 + SIGKILL;
    pid = -1;
}

double ChildProcess::getCpuMs() const noexcept
{
    const auto toMs = [] (const timeval& t)
    { return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_usec) / 1000.0; };
    return toMs (usage.ru_utime) + toMs (usage.ru_stime);
}

juce::String ChildProcess::getOutput() const
{
    return outputFile.getFile().loadFileAsString();
}

} // namespace kolt::bench

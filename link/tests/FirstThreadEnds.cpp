// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.

// A program whose first thread ends while another of its threads goes on, as a
// program does that calls pthread_exit() in main: /proc shows the process as a
// zombie, yet it runs and holds its files. It writes 'y' to its standard output
// once its first thread is about to end, and then waits to be killed; it ends with
// the process that started it. Given a path, it holds that file open too.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
void* waitToBeKilled (void*)
{
    for (;;)
        ::pause();

    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (argc > 1 && ::open (argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK) < 0)
        return 1;

    pthread_t other {};

    if (::pthread_create (&other, nullptr, waitToBeKilled, nullptr) != 0)
        return 1;

    const char ready = 'y';
    [[maybe_unused]] const auto written = ::write (STDOUT_FILENO, &ready, 1);
    ::pthread_exit (nullptr);
}

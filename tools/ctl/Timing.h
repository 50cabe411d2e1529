// SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
#pragma once

#include "link/Link.h"
#include "link/SerialPort.h"

namespace kolt::ctl
{

/** The tool's waits, taken from the link's own bounds: whatever the link waits for, the
    tool waits for too, so a device the link accepts, however slow, is never called failed
    here. Each has room besides for a machine busy with other work.
*/
namespace timing
{
/** The longest one transaction of the link takes: the request written, its answer waited
    for, and the read that was under way when that wait ran out.
*/
constexpr int transactionMs =
    SerialPort::writeBudgetMs + Link::responseBudgetMs + SerialPort::readWaitMs + Link::emptyReadPauseMs;

/** Room for a machine busy with other work. */
constexpr int busyMachineMs = 2000;

/** The port's open (about twice openWaitMs at most), then the handshake's four
    transactions: identity, status and the two blocks of controls.
*/
constexpr int connectLimitMs = 2 * SerialPort::openWaitMs + 4 * transactionMs + busyMachineMs;

/** A write that goes now is answered once the transaction under way (the write before it,
    or a status poll) and its own are over.
*/
constexpr int writeAnsweredLimitMs = 2 * transactionMs + busyMachineMs;

/** The pass in flight (the last write and a status poll), then the pass that reads both
    blocks of controls.
*/
constexpr int readBackLimitMs = 4 * transactionMs + 2 * Link::connectedPassWaitMs + busyMachineMs;

/** For the worker to finish what it has begun once it is told to disconnect: at most a
    handshake, then the pass after it.
*/
constexpr int disconnectLimitMs = connectLimitMs + 2 * transactionMs + Link::connectedPassWaitMs;

constexpr int snapshotPollMs = 20;
} // namespace timing

} // namespace kolt::ctl

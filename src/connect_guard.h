#pragma once

#include <exception>

#include "errors.h"
#include "ssh/ssh.h"

namespace QuillopTool {

// The guard around each of the run's two connects, the SFTP client's and
// the SSH client's: a time-out ends the run with -11, every other failure
// (a rejected host key among them) with -12, each with its message.
template <typename Client>
void ConnectGuarded(Client& client) {
    try {
        client.Connect();
    } catch (const ssh::Timeout& failure) {
        Program::ShowError(ErrorCode::ConnectionTimeout, &failure);
    } catch (const std::exception& failure) {
        Program::ShowError(ErrorCode::CannotConnectToServer, &failure);
    }
}

}  // namespace QuillopTool

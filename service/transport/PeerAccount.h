#pragma once

#include <string>

#include "service/protocol/Messages.h"

// The account of a connected local socket's other end as the kernel recorded it when the
// peer connected (uid, gid, pid), and the user name the system has for that uid. Nothing the
// peer sends takes part. False, with the reason, when the system cannot say; a uid without a
// name is no failure (account.name stays empty).
bool ReadPeerAccount(int socket, PeerAccount& account, std::string& error);

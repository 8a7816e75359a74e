#pragma once

#include <string>

#include "service/protocol/Messages.h"
#include "service/transport/LocalStream.h"

// The account of a connected client as the system knows it, never from what the client sent.
// Linux: the credentials the kernel recorded when the peer connected (uid, gid, pid) and the
// user name of the uid; a uid without a name is no failure (account.name stays empty).
// Windows: the pipe client's token (its user, "DOMAIN\user") and its process id; uid and gid
// stay 0 there. Called once the client has written (a pipe's client can be impersonated only
// then). False, with the reason, when the system cannot say.
bool ReadPeerAccount(LocalStream& stream, PeerAccount& account, std::string& error);

// The account as the service's messages name it: "name (uid 1000, pid 4242)" on Linux,
// "DOMAIN\user (pid 4242)" on Windows.
std::string DescribeAccount(const PeerAccount& account);

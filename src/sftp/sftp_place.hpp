#pragma once
// An SFTP connection as a remote place. Paths are request paths made from the start
// folder (sftp::abs); messages name the request path first, then the SFTP client's text.
// A file is read to its size at opening and checked against a fresh stat at the end; a
// file is written under a hidden temporary name and renamed over the destination when
// complete, with the server's replacing rename where offered, else by moving the old
// file aside first and removing it only once the new one has the name; a new file takes
// its name with the plain rename, which never replaces one that came meanwhile.
#include <string>
#include <string_view>

#include "remote/place.hpp"
#include "sftp/session.hpp"

namespace sftp {

// `root` is the connection's start folder as it was when the session was opened.
[[nodiscard]] remote::Shared make_place(std::string root, Shared session);

// The session behind a place made by make_place; none for any other place.
[[nodiscard]] Shared session_of(const remote::Place& place);

}  // namespace sftp

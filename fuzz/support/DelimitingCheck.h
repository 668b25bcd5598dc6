// Internal: checks that a server connection's input delimits the messages the block stream's reader reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZELNetConnection.h"

namespace r7fuzz {

// What the stream's reader made of one message: its status, and how many
// bytes of the stream it had taken when it returned.
struct StreamRead {
    int status;
    uint64_t end;
};

// Reads messages (frames and collection messages whose blocks may make the
// reader hold up to iLimit) the way a host's Read does on an unbuffered
// connection, until one fails or ends past iStreamSize. The connection's
// peer sends the stream, then one byte more, then closes: so a message the
// stream leaves unfinished ends (or fails) past iStreamSize, while one the
// reader finds bad fails within it.
std::vector<StreamRead> ReadAsTheStreamDoes(ZELNetConnection& ioConnection, uint64_t iStreamSize,
                                            unsigned int iLimit);

// Feeds the stream to a server connection's input as the network thread
// receives it: in pieces of the given sizes, used in turn (none: all at
// once), each piece in as many receives as the input gives room for, within
// a budget of iBudget bytes, and looked at after each piece; a whole
// message is taken as the host's read takes it, and the next looked at.
// Returns the first disagreement with `iReads` (a message found whole
// before or after the reader finished it, or with other bytes; an error
// where the reader found none, or at another byte; no room for a message
// the stream finishes), or an empty text when they agree.
std::string FindDelimitingDisagreement(const std::string& iStream, const std::vector<size_t>& iPieces,
                                       unsigned int iLimit, uint64_t iBudget,
                                       const std::vector<StreamRead>& iReads);

}  // namespace r7fuzz

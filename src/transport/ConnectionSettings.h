// Internal: the server's settings for its connections, read from the registry in one go.
#pragma once

// A value that is missing, 0 or cannot be read leaves its field 0 (the
// connection keeps its default); a key that cannot be opened is the normal
// case on a machine without the server's settings.
struct ConnectionSettings {
    // Minutes a connection may stay quiet (0: no limit).
    unsigned int idle_timeout = 0;
    // Bytes one received collection message may make a connection hold.
    unsigned int collection_limit = 0;
    // Milliseconds each receive and each send may wait on the peer, as
    // SetTimeOut takes them (server connections only).
    int receive_timeout = 0;
    int send_timeout = 0;
    // False when the store cannot be used: the caller refuses the connection
    // rather than run it without the limits it may have been meant to have.
    bool usable = true;
};

// Opens the key once. Read anew for each connection, so that a change
// applies to the connections set up afterwards.
ConnectionSettings ReadConnectionSettings();

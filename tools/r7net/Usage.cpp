/*
 * Holds the help texts as string literals: one for the tool as a whole and one for each command
 * that text lists, chosen by comparing the command's name. main prints the result unchanged on
 * standard output, so each text brings its own line breaks. Nothing is computed here: defaults,
 * limits and exit codes are written out by hand, and a change to one of them elsewhere has to be
 * repeated in these strings.
 */
#include "Usage.h"

namespace r7tool {

std::string MainUsage() {
    // The exit codes follow main, where a UsageError ends in 2 and other exceptions in 1. The -v
    // shown before the command also counts after it, up to a '--', because main strips it from
    // both places.
    return "usage: r7net [-v] COMMAND [OPTIONS]\n"
           "       r7net --version\n"
           "\n"
           "commands:\n"
           "  serve   run an echo host on the library's server\n"
           "  send    send one frame or collection message and print the reply\n"
           "  bench   closed-loop load with verified echoes; throughput and latency\n"
           "  demo    a server and a client for each of tcp, udp, ipx and netbios\n"
           "\n"
           "  -v         write every record, Trace included (logging otherwise follows\n"
           "             R7NET_LOG, and the demo writes none)\n"
           "  --version  the tool's version and the library's\n"
           "Durations take a unit: 500ms, 10s, 2m, 1h (a bare number is read in the unit\n"
           "the option names, with a warning). A protocol is a name or a number from 1 to 5.\n"
           "Exit 0 on success, 1 when a command fails (the status and the system's reason\n"
           "named), 2 for a bad option or value; with --json a failure is {\"error\": ...}.\n"
           "Run 'r7net COMMAND --help' for the options of a command.\n";
}

// The match is exact and case-sensitive, and each branch returns, so the order of the comparisons
// does not matter.
std::string CommandUsage(const std::string& command) {
    // The compiler joins neighbouring literals, so a printed line ends only at a \n. A piece
    // without one, such as the first, runs on into the next and needs its trailing space to keep
    // the words apart. The 8,192 connections are 128 threads times 64 each, so the three numbers
    // have to change together. A port of 0 is useful because the chosen port is printed. By the
    // rounding given for --idle, 1500ms becomes 2 seconds.
    if (command == "serve")
        return "usage: r7net serve [--protocol tcp|udp|ipx|netbios|N] [--port N] [--threads N] "
               "[--max-threads N]\n"
               "                   [--stats DURATION] [--timeout DURATION] [--deadline DURATION]\n"
               "                   [--idle DURATION] [--memory MIB] [--metrics ADDRESS:PORT] [ACCESS "
               "OPTIONS]\n"
               "                   [--tls-cert FILE --tls-key FILE [--tls-client-ca FILE]]\n"
               "  Echoes every frame, collection message or datagram back to its sender.\n"
               "  --protocol  default tcp\n"
               "  --port      default 34952; 0 picks a free port (printed)\n"
               "  --threads   network threads to start with, default 2 (udp: always 1)\n"
               "  --max-threads  add a thread when every thread serves 64 connections, up to N\n"
               "              (default 128: 8,192 connections; udp keeps its one thread); added\n"
               "              threads retire after 30s without connections\n"
               "  --stats     print each network thread's state every DURATION (bare: seconds)\n"
               "  --timeout   each receive and send of a connection waits at most DURATION on\n"
               "              its peer, default 10s (bare: seconds); 0 waits for ever\n"
               "  --deadline  a message must arrive whole within DURATION of its first byte,\n"
               "              default 30s (bare: seconds); 0: no limit\n"
               "  --idle      close connections quiet for DURATION, default 30s (bare: seconds,\n"
               "              whole seconds rounded up); 0: never\n"
               "  --memory    MiB all connections may buffer together, default 1024\n"
               "  --metrics   serve the thread statistics for Prometheus at http://ADDRESS:PORT/metrics;\n"
               "              a port alone listens on 127.0.0.1, port 0 picks a free one (printed)\n"
               "  --bind ADDRESS  listen on this IPv4 address only (tcp, udp); default every one\n"
               "  --allow LIST    serve only these addresses and CIDR ranges (127.0.0.0/8,10.1.0.0/16)\n"
               "  --max-connections N, --max-connections-per-peer N  close connections past these\n"
               "  --proxy-from LIST  connections from these balancers begin with a PROXY header;\n"
               "              the client it names is the peer\n"
               "  --all-local-users  ipx, netbios: serve clients of every local user, not only this one\n"
               "  --tls-cert, --tls-key  every tcp connection speaks TLS with this certificate\n"
               "              chain and key (PEM); --tls-client-ca: clients need a certificate\n"
               "              from this authority (SSLKEYLOGFILE: the key log, for debugging)\n"
               "  Prints 'r7net: serving PROTOCOL on port PORT at ADDRESS with N threads' once\n"
               "  listening. SIGINT or SIGTERM stops it with a summary; SIGUSR1 prints each\n"
               "  thread's state and the totals so far; SIGHUP changes nothing (it says so).\n";
    // The default port is the same as serve's, so the two commands meet without options. A bare
    // --timeout is in milliseconds here but in seconds for serve: '--timeout 5' means 5ms to this
    // command and 5s to that one. An IPX address is 20 hex digits, 8 for the 4 bytes of the
    // network and 12 for the 6 bytes of the node.
    if (command == "send")
        return "usage: r7net send [--protocol P] [--host H] [--port N] [--collection] [--hex] "
               "[--timeout DURATION] [PAYLOAD...]\n"
               "                  [--tls [--tls-ca FILE] [--tls-name NAME]]\n"
               "  Sends one frame holding the payloads joined by spaces (the length field is added),\n"
               "  or with --collection one collection message with one block per PAYLOAD, and\n"
               "  prints the reply (one line per block) as text or, with --hex, as hex bytes.\n"
               "  A PAYLOAD '-', or none at all, is standard input to its end.\n"
               "  --host      default 127.0.0.1; for ipx an IPX address, 8 hex digits of the network\n"
               "              and 12 of the node (default this host's); netbios takes none\n"
               "  --port      default 34952\n"
               "  --timeout   reply (and TLS handshake) wait, default 5s (bare: milliseconds)\n"
               "  --tls       connect in TLS; the server is verified with the system's authorities\n"
               "              or --tls-ca FILE, and must be --tls-name (default: --host)\n"
               "  Exit 0 on a reply, 1 with the status named otherwise.\n";
    // The limit of 64 connections per thread applies to the server bench starts itself: with the
    // default 2 threads that is 128 connections, and more need a higher --threads. --size counts
    // one block, so 3 collection blocks of 64 bytes carry 192 bytes of payload in a request.
    // --tls-cert and --tls-key stand on a line of their own in the synopsis because they equip
    // that server and are not a client certificate, as they would be with ClientTlsSettings'
    // default argument.
    if (command == "bench")
        return "usage: r7net bench [--protocol P] [--host H] [--port N] [--connections N]\n"
               "                   [--seconds DURATION | --requests M] [--size BYTES] [--collection-blocks "
               "K]\n"
               "                   [--threads T] [--json] [--tls [--tls-ca FILE] [--tls-name NAME]]\n"
               "                   [--tls-cert FILE --tls-key FILE]\n"
               "  Closed loop: each connection waits for its echo before the next request, and\n"
               "  every reply is compared byte for byte. Without --host a server is started in\n"
               "  this process, on --port or a free port, with T network threads (udp: 1).\n"
               "  --connections  default 4 (without --host at most 64 per server thread)\n"
               "  --seconds      how long to run, default 3s, at most 1h (bare: seconds)\n"
               "  --requests     total, instead of --seconds   --size  payload bytes, default 64\n"
               "  --collection-blocks  K blocks of --size bytes per request instead of a frame\n"
               "  --threads      server network threads, default 2\n"
               "  --json         one JSON object: the result, or {\"error\": ...} on a failure\n"
               "  --tls ...      connect in TLS, as for send; bench's own server then needs\n"
               "                 --tls-cert and --tls-key\n";
    // Free ports let the demo run beside a server that already holds the default port.
    if (command == "demo")
        return "usage: r7net demo\n"
               "  Starts a server for each of tcp, udp, ipx and netbios on free ports in this\n"
               "  process, exchanges frames and collection messages with each, and prints a\n"
               "  table. Exits non-zero naming what failed.\n";
    // Gives an empty string, not an exception, for a name that matched no comparison above, so a
    // caller can print the result without a check.
    return "";
}

}  // namespace r7tool

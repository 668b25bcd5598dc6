// Two TLS engines, a client's and a server's, wired to each other by byte buffers with no socket: the
// handshake, data both ways, records cut anywhere or packed together, and a corrupted record.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "TlsContext.h"
#include "TlsEngine.h"
#include "TlsTestFiles.h"

namespace r7test {
namespace {

using Status = TlsEngine::Status;

std::string Text(const TlsEngine::Bytes& bytes) { return std::string(bytes.data.get(), bytes.size); }

void Put(TlsEngine& engine, const std::string& ciphertext) {
    engine.putInput(ciphertext.data(), ciphertext.size());
}

// Ciphertext of plaintext, written piece by piece as each write takes it.
std::string Encrypt(TlsEngine& engine, const std::string& plaintext) {
    std::string ciphertext;
    for (size_t at = 0; at < plaintext.size();) {
        unsigned int taken = 0;
        TlsEngine::Bytes output;
        std::string reason;
        const Status status =
            engine.write(plaintext.data() + at, static_cast<unsigned int>(plaintext.size() - at), &taken,
                         &output, &reason);
        EXPECT_EQ(status, Status::Ok) << reason;
        EXPECT_GT(taken, 0u);
        if (status != Status::Ok || taken == 0) break;
        at += taken;
        ciphertext += Text(output);
    }
    return ciphertext;
}

// All the plaintext the engine's input holds, read until it wants more.
std::string DecryptAll(TlsEngine& engine, Status* oLast, std::string* oReason = nullptr) {
    std::string plaintext;
    std::string reason;
    for (int round = 0; round < 1000; ++round) {
        char buffer[256];
        unsigned int read = 0;
        *oLast = engine.read(buffer, sizeof buffer, &read, &reason);
        if (*oLast != Status::Ok) break;
        plaintext.append(buffer, read);
    }
    if (oReason != nullptr) *oReason = reason;
    return plaintext;
}

class TlsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const TlsTestFiles& files = TlsTestFiles::Get();
        if (!files.Ready()) GTEST_SKIP() << files.Error();
        ZELNetTlsSettings server_settings;
        server_settings.certificate_file = files.Path("server.pem");
        server_settings.key_file = files.Path("server.key");
        ZELNetTlsSettings client_settings;
        client_settings.ca_file = files.Path("ca.pem");
        ASSERT_EQ(CreateTlsContext(TlsContext::Role::Server, server_settings, u"the test", &server_context),
                  0);
        ASSERT_EQ(CreateTlsContext(TlsContext::Role::Client, client_settings, u"the test", &client_context),
                  0);
    }

    // A fresh pair; the client expects the server's certificate to name
    // expected_name.
    void NewPair(const std::string& expected_name = "localhost") {
        client = client_context->newSession(expected_name);
        server = server_context->newSession(std::string());
        ASSERT_TRUE(client && server);
    }

    // Where one side's handshake ended.
    struct Side {
        Status status = Status::WantInput;
        std::string reason;
        ZELNetHandshakeFailure kind = ZEL_HANDSHAKE_OTHER;
    };

    // Steps both sides, each one's flight (or alert) handed to the other,
    // until neither wants more.
    void Handshake(Side* oClient, Side* oServer) {
        for (int round = 0; round < 20; ++round) {
            TlsEngine::Bytes flight;
            if (oClient->status == Status::WantInput)
                oClient->status = client->handshake(&flight, &oClient->reason, &oClient->kind);
            Put(*server, Text(flight));
            if (oServer->status == Status::WantInput)
                oServer->status = server->handshake(&flight, &oServer->reason, &oServer->kind);
            Put(*client, Text(flight));
            if (oClient->status != Status::WantInput && oServer->status != Status::WantInput) return;
        }
    }

    void ConnectPair() {
        NewPair();
        Side client_side;
        Side server_side;
        Handshake(&client_side, &server_side);
        ASSERT_EQ(client_side.status, Status::Ok) << client_side.reason;
        ASSERT_EQ(server_side.status, Status::Ok) << server_side.reason;
    }

    std::shared_ptr<TlsContext> server_context;
    std::shared_ptr<TlsContext> client_context;
    std::unique_ptr<TlsEngine> client;
    std::unique_ptr<TlsEngine> server;
};

// After the handshake, plaintext goes both ways through nothing but the
// two engines' bytes, and neither holds input once it has been read; the
// client has the server's certificate from the handshake.
TEST_F(TlsEngineTest, HandshakeThenDataBothWays) {
    EXPECT_FALSE(client_context->newSession("localhost")->peerCertificate().present);
    ConnectPair();
    // The server's certificate as the client checked it; the client showed none.
    const TlsEngine::PeerCertificate shown = client->peerCertificate();
    EXPECT_TRUE(shown.present && shown.verified);
    EXPECT_NE(std::find(shown.names.begin(), shown.names.end(), "localhost"), shown.names.end());
    EXPECT_FALSE(server->peerCertificate().present);
    Status last;
    Put(*server, Encrypt(*client, "hello from the client"));
    EXPECT_TRUE(server->holdsInput());
    EXPECT_EQ(DecryptAll(*server, &last), "hello from the client");
    EXPECT_EQ(last, Status::WantInput);
    EXPECT_FALSE(server->holdsInput());
    Put(*client, Encrypt(*server, "and back from the server"));
    EXPECT_EQ(DecryptAll(*client, &last), "and back from the server");
    EXPECT_EQ(last, Status::WantInput);
    EXPECT_EQ(client->takeOutput().size, 0u);
}

// A client whose expected name the certificate does not carry fails its
// handshake with the check's reason, and the server hears its alert; both
// count it a certificate's failure.
TEST_F(TlsEngineTest, WrongServerNameFailsBothSides) {
    NewPair("127.0.0.2");
    Side client_side;
    Side server_side;
    Handshake(&client_side, &server_side);
    EXPECT_EQ(client_side.status, Status::Failed);
    EXPECT_NE(client_side.reason.find("certificate verify failed"), std::string::npos) << client_side.reason;
    EXPECT_EQ(client_side.kind, ZEL_HANDSHAKE_CERTIFICATE);
    EXPECT_EQ(server_side.status, Status::Failed);
    EXPECT_NE(server_side.reason.find("alert bad certificate"), std::string::npos) << server_side.reason;
    EXPECT_EQ(server_side.kind, ZEL_HANDSHAKE_CERTIFICATE);
}

// A record cut at any byte waits for the rest, then gives its plaintext
// whole; fed a byte at a time, or several records packed in one piece,
// the plaintext is the same.
TEST_F(TlsEngineTest, RecordsCutAnywhereOrPackedTogether) {
    ConnectPair();
    const std::string message = "one record of plaintext, cut at every byte";
    Status last;
    size_t record_size = 0;
    for (size_t cut = 1; record_size == 0 || cut < record_size; ++cut) {
        const std::string record = Encrypt(*client, message);
        ASSERT_GT(record.size(), message.size());
        record_size = record.size();
        Put(*server, record.substr(0, cut));
        EXPECT_EQ(DecryptAll(*server, &last), "") << "cut at " << cut;
        EXPECT_EQ(last, Status::WantInput) << "cut at " << cut;
        Put(*server, record.substr(cut));
        EXPECT_EQ(DecryptAll(*server, &last), message) << "cut at " << cut;
        EXPECT_EQ(last, Status::WantInput);
    }

    // Sequenced: each record's number is its place in the stream.
    std::string packed = Encrypt(*client, "first,");
    packed += Encrypt(*client, "second,");
    packed += Encrypt(*client, "third");
    std::string by_byte;
    for (size_t i = 0; i < packed.size(); ++i) {
        Put(*server, std::string(1, packed[i]));
        std::string why;
        by_byte += DecryptAll(*server, &last, &why);
        ASSERT_EQ(last, Status::WantInput) << "byte " << i << ": " << why;
    }
    EXPECT_EQ(by_byte, "first,second,third");

    // Long writes are cut into records of their own, all packed in one piece.
    std::string long_ones = Encrypt(*server, std::string(40000, 'a'));
    long_ones += Encrypt(*server, "b");
    long_ones += Encrypt(*server, std::string(60000, 'c'));
    Put(*client, long_ones);
    EXPECT_EQ(DecryptAll(*client, &last), std::string(40000, 'a') + "b" + std::string(60000, 'c'));
    EXPECT_EQ(last, Status::WantInput);
}

// Ciphertext received straight into the engine's rooms, filling each or
// only part of it, with reads in between that leave part of a record
// unread, gives the plaintext of records whose storage was reused by the
// writes after them.
TEST_F(TlsEngineTest, InputRoomsAndReusedOutputKeepTheStream) {
    ConnectPair();
    // The storage of the records last sent, given to the next write.
    TlsEngine::Bytes kept;
    std::string sent;
    std::string expected;
    for (char fill : {'x', 'y', 'z'}) {
        const std::string message(100000, fill);
        for (size_t at = 0; at < message.size();) {
            unsigned int taken = 0;
            TlsEngine::Bytes output = std::move(kept);
            std::string reason;
            ASSERT_EQ(server->write(message.data() + at, static_cast<unsigned int>(message.size() - at),
                                    &taken, &output, &reason),
                      Status::Ok)
                << reason;
            at += taken;
            sent += Text(output);
            kept = std::move(output);
        }
        expected += message;
    }

    struct Case {
        const char* how;
        size_t most;   // the room asked for
        size_t piece;  // the most put into one room (0: all it has)
    };
    const Case cases[] = {
        {"every room filled", 65536, 0}, {"rooms half filled", 65536, 7001}, {"small rooms", 1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::string plaintext;
        Status last = Status::WantInput;
        for (size_t at = 0; at < sent.size();) {
            unsigned int room = 0;
            char* space = client->inputRoom(static_cast<unsigned int>(c.most), &room);
            ASSERT_GT(room, 0u);
            ASSERT_LE(room, c.most);
            size_t count = std::min<size_t>(room, sent.size() - at);
            if (c.piece != 0) count = std::min(count, c.piece);
            std::copy(sent.data() + at, sent.data() + at + count, space);
            client->commitInput(static_cast<unsigned int>(count));
            at += count;
            plaintext += DecryptAll(*client, &last);
            ASSERT_EQ(last, Status::WantInput);
        }
        EXPECT_EQ(plaintext.size(), expected.size());
        EXPECT_TRUE(plaintext == expected);
        EXPECT_FALSE(client->holdsInput());
        // The stream goes on: the server's records of the next case.
        std::string next;
        for (size_t at = 0; at < expected.size();) {
            unsigned int taken = 0;
            TlsEngine::Bytes output = std::move(kept);
            std::string reason;
            ASSERT_EQ(server->write(expected.data() + at, static_cast<unsigned int>(expected.size() - at),
                                    &taken, &output, &reason),
                      Status::Ok);
            at += taken;
            next += Text(output);
            kept = std::move(output);
        }
        sent = next;
    }
}

// Long writes go in pieces of 32 KiB, and a rest shorter than a record
// goes along with the piece before it rather than in a write of its own;
// every piece's records decrypt to what was written.
TEST_F(TlsEngineTest, WritesGoInPiecesWithNoShortRest) {
    ConnectPair();
    struct Case {
        size_t length;
        size_t taken;  // by the first write
    };
    const Case cases[] = {{1, 1},         {32768, 32768}, {32768 + 4, 32768 + 4},
                          {49151, 49151}, {49152, 32768}, {65536 + 4, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string message(c.length, 'm');
        unsigned int taken = 0;
        TlsEngine::Bytes output;
        std::string reason;
        ASSERT_EQ(
            server->write(message.data(), static_cast<unsigned int>(c.length), &taken, &output, &reason),
            Status::Ok)
            << reason;
        EXPECT_EQ(taken, c.taken);
        Put(*client, Text(output));
        Status last = Status::WantInput;
        EXPECT_EQ(DecryptAll(*client, &last), message.substr(0, taken));
        EXPECT_EQ(last, Status::WantInput);
    }
}

// A corrupted record fails the read with one reason and leaves an alert
// for the peer, which then fails in turn on hearing it; the engine stays
// failed.
TEST_F(TlsEngineTest, CorruptedRecordFailsWithAlert) {
    struct Case {
        const char* where;
        bool from_end;
        size_t offset;
        const char* server_why;
        const char* client_why;
    };
    const Case cases[] = {
        {"content type", false, 0, "bad record type", "alert unexpected message"},
        {"first encrypted byte", false, 5, "bad record mac", "alert bad record mac"},
        {"authentication tag", true, 1, "bad record mac", "alert bad record mac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ConnectPair();
        std::string record = Encrypt(*client, "a record that arrives damaged");
        const size_t at = c.from_end ? record.size() - c.offset : c.offset;
        record[at] = static_cast<char>(record[at] ^ 0x41);
        Put(*server, record);
        Status last;
        std::string reason;
        EXPECT_EQ(DecryptAll(*server, &last, &reason), "");
        EXPECT_EQ(last, Status::Failed);
        EXPECT_NE(reason.find(c.server_why), std::string::npos) << reason;
        // One record for the peer: its header and at least the alert's two bytes.
        const TlsEngine::Bytes alert = server->takeOutput();
        ASSERT_GE(alert.size, 7u);
        EXPECT_EQ(server->takeOutput().size, 0u);
        // The session stays failed, with nothing more to say.
        char buffer[16];
        unsigned int read = 0;
        std::string again;
        EXPECT_NE(server->read(buffer, sizeof buffer, &read, &again), Status::Ok);
        EXPECT_EQ(server->takeOutput().size, 0u);
        Put(*client, Text(alert));
        std::string client_reason;
        EXPECT_EQ(DecryptAll(*client, &last, &client_reason), "");
        EXPECT_EQ(last, Status::Failed);
        EXPECT_NE(client_reason.find(c.client_why), std::string::npos) << client_reason;
    }
}

}  // namespace
}  // namespace r7test

#include "OpenSslCipherBio.h"

#include <openssl/bio.h>

#include <algorithm>
#include <cstring>

namespace {

// A whole record of ciphertext (16 KiB of data and its overhead): the first
// room, so that a record never needs two receives.
constexpr size_t kRecordRoom = 17 * 1024;

}  // namespace

bio_st* OpenSslCipherBio::makeBio() {
    // One method for the process, made on first use and never freed.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ciphertext in memory");
        if (made == nullptr) return made;
        BIO_meth_set_read_ex(made, readBio);
        BIO_meth_set_write_ex(made, writeBio);
        BIO_meth_set_ctrl(made, controlBio);
        BIO_meth_set_create(made, createBio);
        return made;
    }();
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    return bio;
}

int OpenSslCipherBio::createBio(bio_st*) { return 1; }

char* OpenSslCipherBio::inputRoom(size_t iMost, size_t* oRoom) {
    if (input_begin == input_end) input_begin = input_end = 0;
    size_t wanted = last_room == 0 ? kRecordRoom : last_room;
    if (input_filled) wanted *= 2;
    wanted = std::max<size_t>(std::min(wanted, iMost), 1);
    if (input_capacity - input_end < wanted) {
        const size_t unread = input_end - input_begin;
        if (input_capacity - unread >= wanted) {
            std::memmove(input.get(), input.get() + input_begin, unread);
        } else {
            // Receives come while OpenSSL lacks the rest of a record: room
            // for one more keeps what is unread from needing new memory
            // again at the next receive.
            const size_t capacity = std::max(unread, kRecordRoom) + wanted;
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (unread > 0) std::memcpy(grown.get(), input.get() + input_begin, unread);
            input = std::move(grown);
            input_capacity = capacity;
        }
        input_begin = 0;
        input_end = unread;
    }
    last_room = std::min(input_capacity - input_end, iMost);
    *oRoom = last_room;
    return input.get() + input_end;
}

void OpenSslCipherBio::commitInput(size_t iBytes) {
    input_end += iBytes;
    input_filled = iBytes == last_room;
}

void OpenSslCipherBio::reserveOutput(size_t iBytes) {
    if (output.capacity - output.size < iBytes) growOutput(output.size + iBytes);
}

TlsEngine::Bytes OpenSslCipherBio::takeOutput() {
    // Storage brought for this output and not used goes back with it.
    spare = TlsEngine::Bytes();
    if (output.size == 0) return TlsEngine::Bytes();
    TlsEngine::Bytes taken = std::move(output);
    output = TlsEngine::Bytes();
    return taken;
}

void OpenSslCipherBio::reuseOutput(TlsEngine::Bytes iSent) {
    if (iSent.capacity <= spare.capacity) return;
    spare = std::move(iSent);
    spare.size = 0;
}

void OpenSslCipherBio::growOutput(size_t iNeeded) {
    const size_t capacity = std::max(iNeeded, output.capacity * 2);
    TlsEngine::Bytes grown;
    if (spare.capacity >= capacity) {
        grown = std::move(spare);
        spare = TlsEngine::Bytes();
    } else {
        grown.data.reset(new char[capacity]);
        grown.capacity = capacity;
    }
    grown.size = output.size;
    if (output.size > 0) std::memcpy(grown.data.get(), output.data.get(), output.size);
    output = std::move(grown);
}

int OpenSslCipherBio::readBio(bio_st* iBio, char* oData, size_t iLength, size_t* oRead) {
    auto* self = static_cast<OpenSslCipherBio*>(BIO_get_data(iBio));
    BIO_clear_retry_flags(iBio);
    const size_t count = std::min(iLength, self->inputSize());
    *oRead = count;
    // Empty is "wait for more", not the end of the stream.
    if (count == 0) {
        BIO_set_retry_read(iBio);
        return 0;
    }
    std::memcpy(oData, self->input.get() + self->input_begin, count);
    // Only the reading side moves the bytes, in inputRoom: a receive may be
    // writing past input_end now.
    self->input_begin += count;
    return 1;
}

int OpenSslCipherBio::writeBio(bio_st* iBio, const char* iData, size_t iLength, size_t* oWritten) {
    auto* self = static_cast<OpenSslCipherBio*>(BIO_get_data(iBio));
    BIO_clear_retry_flags(iBio);
    self->reserveOutput(iLength);
    std::memcpy(self->output.data.get() + self->output.size, iData, iLength);
    self->output.size += iLength;
    *oWritten = iLength;
    return 1;
}

long OpenSslCipherBio::controlBio(bio_st* iBio, int iCommand, long, void*) {
    const auto* self = static_cast<const OpenSslCipherBio*>(BIO_get_data(iBio));
    switch (iCommand) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_PENDING:
            return static_cast<long>(self->inputSize());
        case BIO_CTRL_WPENDING:
            return static_cast<long>(self->output.size);
        default:
            return 0;
    }
}

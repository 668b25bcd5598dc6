/*
 * Maps numeric message ids to UTF-16 texts in one process-wide table. The table is filled from a
 * built-in list when first used, and later registrations add to it or override it. The free
 * functions at the end forward to that single instance, whose mutex guards lookups and
 * registrations alike. Placeholders such as %1 are stored and returned unfilled.
 */
#include "MessageCatalogue.h"

#include <cstdio>

#include "KorLog.h"
#include "Strings.h"

namespace KorLog {

namespace {

// The text points to a string literal, which lives as long as the program; the map makes its own
// copy.
struct CatalogueEntry {
    unsigned int id;
    const char16_t* text;
};

const CatalogueEntry kNetworkTexts[] = {
    {0x800436F7u, u"A send failed"},
    {0x800436F8u, u"A read failed"},
    {0x800436F9u, u"The connection is not open, or the peer closed or reset it"},
    {0x800436FBu, u"Binding the endpoint failed"},
    {0x800436FCu, u"Creating a socket failed"},
    {0x800436FDu, u"The port is already in use"},
    {0x800436FEu, u"listen failed"},
    {0x800436FFu, u"The server has no thread pool yet"},
    {0x80043700u, u"The thread pool refused a new thread"},
    {0x80043701u, u"A receive failed or a received length is out of range"},
    {0x80043704u, u"The multicast option was refused"},
    {0x80043705u, u"Every connect attempt failed"},
    {0x80043706u, u"A name or address was not accepted"},
    {0x8004309Eu, u"The network threads did not end in time"},
    // The two arguments are the class and the operation that caught it.
    {0x80043045u, u"%1::%2: unknown exception caught"},
    {0x80043A9Fu, u"The socket reported a time-out"},
    {0x8004428Fu, u"The server was not reachable"},
    // The peer's address and OpenSSL's reason.
    {0x80043720u, u"TLS handshake with %1 failed: %2"},
    // What asked for TLS.
    {0x80043721u, u"TLS was asked for (%1) but this build of the library has no TLS"},
    // The setting and why it cannot be used.
    {0x80043722u, u"TLS setting %1 cannot be used: %2"},
    // What the settings are not read for, and what is wrong with them.
    {0x80043723u, u"Settings cannot be used, so %1 fails: %2"},
    {0x80004005u, u"Unspecified failure"},
    {0x80004003u, u"A null pointer argument"},
};

}  // namespace

MessageCatalogue& MessageCatalogue::Instance() {
    // The language runs this initialisation once even when several threads arrive together. The
    // object is never deleted, so code running during static destruction can still look up texts.
    static MessageCatalogue* const instance = new MessageCatalogue();
    return *instance;
}

MessageCatalogue::MessageCatalogue() {
    // No lock is needed, since no other thread can reach the instance until construction ends.
    // Were an id listed twice, the later row would win.
    for (const CatalogueEntry& entry : kNetworkTexts) texts_[entry.id] = entry.text;
}

void MessageCatalogue::Register(unsigned int message_id, const std::u16string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_[message_id] = text;
}

// Returns a copy made while the lock is held, so a later Register of the same id cannot alter a
// text the caller already has.
std::u16string MessageCatalogue::Text(unsigned int message_id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = texts_.find(message_id);
        if (found != texts_.end()) return found->second;
    }
    char text[32];
    // The number is padded to eight digits, so id 5 gives "message 0x00000005": 18 characters and
    // the terminator, well within the buffer. The fallback is not stored, so a text registered
    // later still takes effect.
    std::snprintf(text, sizeof text, "message 0x%08X", message_id);
    return KorBase::MultiByteToWideChar(text, false);
}

void RegisterMessageText(unsigned int message_id, const std::u16string& text) {
    MessageCatalogue::Instance().Register(message_id, text);
}

std::u16string MessageText(unsigned int message_id) { return MessageCatalogue::Instance().Text(message_id); }

}  // namespace KorLog

// Internal: the texts behind message ids.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace KorLog {

// One per process, never destroyed. Starts with a text for every status
// code of the network library; the numbers are written here because the
// platform does not depend on the library's headers.
class MessageCatalogue {
public:
    static MessageCatalogue& Instance();

    void Register(unsigned int message_id, const std::u16string& text);
    // The registered text, or "message 0x%08X" for an id without one.
    std::u16string Text(unsigned int message_id);

private:
    MessageCatalogue();

    std::mutex mutex_;
    std::map<unsigned int, std::u16string> texts_;
};

}  // namespace KorLog

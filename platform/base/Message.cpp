/*
 * Stores an error's domain, id and UTF-16 text, and converts the text to UTF-8 only when asked.
 */
#include "Message.h"

#include "Strings.h"

namespace KorBase {

Message::Message() : domain_(MESSAGE_DOMAIN_UNKNOWN), id_(0) {}
Message::Message(const Message&) = default;
Message& Message::operator=(const Message&) = default;
Message::~Message() = default;

void Message::SetDomainAndID(MessageDomain domain, int id) {
    domain_ = domain;
    id_ = id;
}

void Message::SetMessage(const std::u16string& text) { text_ = text; }

void Message::SetMessage(const char16_t* text) {
    // Assigning a null pointer to a u16string is undefined, so null becomes the empty text.
    if (text != nullptr)
        text_ = text;
    else
        text_.clear();
}

std::string Message::GetMessageUtf8() const { return WideCharToMultiByte(text_, false); }

}  // namespace KorBase

// Public: the error object of the platform and of the library, and its exception form.
#pragma once

#include <exception>
#include <string>

#include "R7PlatformExport.h"

namespace KorBase {

enum MessageDomain : int {
    MESSAGE_DOMAIN_UNKNOWN = 0,
};

// A domain, a numeric id and a wide text. Default-constructed it is the
// unknown domain, id 0 and the empty text.
class R7PLATFORM_API Message {
public:
    Message();
    Message(const Message&);
    Message& operator=(const Message&);
    virtual ~Message();

    void SetDomainAndID(MessageDomain domain, int id);
    void SetMessage(const std::u16string& text);
    void SetMessage(const char16_t* text);

    MessageDomain GetDomain() const { return domain_; }
    int GetID() const { return id_; }
    const std::u16string& GetMessage() const { return text_; }
    // The text as UTF-8.
    std::string GetMessageUtf8() const;

private:
    MessageDomain domain_;
    int id_;
    std::u16string text_;
};

// Thrown by value; catchable as ExceptionImpl<T>, as T and as std::exception
// (what() gives the text as UTF-8).
template <class T>
class ExceptionImpl : public T, public std::exception {
public:
    ExceptionImpl() = default;
    explicit ExceptionImpl(const T& m) : T(m), what_(m.GetMessageUtf8()) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

}  // namespace KorBase

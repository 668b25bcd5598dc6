/*
 * Throw raises exactly what Make builds, so both give the same domain, id and treatment of null
 * text.
 */
#include "NetError.h"

namespace NetError {

KorBase::ExceptionImpl<KorBase::Message> Make(const char16_t* text) {
    KorBase::Message message;
    message.SetDomainAndID(KorBase::MESSAGE_DOMAIN_UNKNOWN, -1);
    message.SetMessage(text != nullptr ? text : u"");
    return KorBase::ExceptionImpl<KorBase::Message>(message);
}

void Throw(const char16_t* text) { throw Make(text); }

}  // namespace NetError

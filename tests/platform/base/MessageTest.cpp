// The error object and its exception form.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Message.h"

// A default that is not the unknown domain, id 0 and the empty text would
// leak into every error object the library builds step by step.
TEST(Message, DefaultIsUnknownDomainIdZeroEmptyText) {
    KorBase::Message m;
    EXPECT_EQ(m.GetDomain(), KorBase::MESSAGE_DOMAIN_UNKNOWN);
    EXPECT_EQ(m.GetID(), 0);
    EXPECT_TRUE(m.GetMessage().empty());
}

// A null text must clear the message rather than crash or keep the old one.
TEST(Message, SettersAndNullText) {
    KorBase::Message m;
    m.SetDomainAndID(KorBase::MESSAGE_DOMAIN_UNKNOWN, -1);
    m.SetMessage(u"Dispatcher can not be null!");
    EXPECT_EQ(m.GetID(), -1);
    EXPECT_EQ(m.GetMessageUtf8(), "Dispatcher can not be null!");
    m.SetMessage(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(m.GetMessage().empty());
}

// The thrown object must be catchable in all three forms the callers use,
// and keep its text through the copy the throw makes.
TEST(Message, ExceptionCatchableAsImplMessageAndStdException) {
    KorBase::Message m;
    m.SetDomainAndID(KorBase::MESSAGE_DOMAIN_UNKNOWN, -1);
    m.SetMessage(u"caf\u00E9");
    const auto thrower = [&] { throw KorBase::ExceptionImpl<KorBase::Message>(m); };
    try {
        thrower();
        FAIL() << "nothing thrown";
    } catch (const KorBase::ExceptionImpl<KorBase::Message>& e) {
        EXPECT_EQ(e.GetMessage(), u"caf\u00E9");
        EXPECT_EQ(e.GetID(), -1);
    }
    EXPECT_THROW(thrower(), KorBase::Message);
    try {
        thrower();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "caf\xC3\xA9");
    }
}

/*
 * Compares the registry store with the settings catalogue and reports each setting's value, origin
 * and problem, along with names that nothing reads. ReviewSettings gathers this without logging.
 * CheckSettingsBefore runs it ahead of an operation, logs what it finds and turns the first
 * problem that must stop the operation into a status. A store that cannot be used ends the review
 * with store_problem set and no findings, so callers look at that field first. Only the set of
 * warnings already given outlives a call.
 */
#include "SettingsReview.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "IpAddress.h"
#include "KorBase.h"
#include "KorRegistry.h"
#include "NetLog.h"
#include "PeerAddressList.h"
#include "ZELNetStatus.h"

namespace {

using SettingsCatalogue::Key;
using SettingsCatalogue::Setting;
using SettingsCatalogue::Type;

std::string narrow(const char16_t* iText) { return KorBase::WideCharToMultiByte(iText, false); }

// Folds ASCII letters only, so the result does not depend on the locale; other bytes pass
// unchanged.
std::string folded(std::string iText) {
    for (char& c : iText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return iText;
}

// Edits (insert, delete, replace) from one name to the other, letters
// compared without case.
size_t editDistance(const std::string& iFrom, const std::string& iTo) {
    // Keeps one row of the edit-distance table: before step i, row[j] is the cost of turning the
    // first i-1 letters of a into the first j of b. diagonal saves the upper-left cell, which the
    // previous step has overwritten. From "ab" to "b" the row goes 0,1 then 1,1 then 2,1, so the
    // distance is 1.
    const std::string a = folded(iFrom), b = folded(iTo);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The strict comparison keeps the earliest candidate on a tie. With no candidates the result is an
// empty name and SIZE_MAX.
std::string nearest(const std::string& iName, const std::vector<std::string>& iKnown, size_t* oDistance) {
    std::string best;
    size_t best_distance = SIZE_MAX;
    for (const std::string& known : iKnown) {
        const size_t d = editDistance(iName, known);
        if (d < best_distance) {
            best = known;
            best_distance = d;
        }
    }
    *oDistance = best_distance;
    return best;
}

std::unique_ptr<KorRegistry::Key> openOrNull(const char16_t* iPath) {
    try {
        return KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, iPath, false);
    } catch (const KorRegistry::StoreUnusable&) {
        throw;
    } catch (const KorRegistry::KeyException&) {
        return nullptr;  // no such key: every value takes its default
    }
}

std::string where(const std::string& iStore, size_t iLine) { return iStore + ":" + std::to_string(iLine); }

// The value's problem for its type, or empty.
std::string checkDWord(const Setting& iSetting, uint32_t iValue) {
    if (iSetting.type == Type::Flag && iValue > 1) return "must be 0 or 1";
    // The limit is INT_MAX, so 2147483647 passes and 2147483648 is refused. 0 passes for every
    // number type.
    if (iSetting.type == Type::Milliseconds && iValue > static_cast<uint32_t>(INT_MAX))
        return "must be at most 2147483647 ms";
    return std::string();
}

std::string checkText(const Setting& iSetting, const std::string& iValue) {
    // Comes before the type checks, so a value of only spaces and tabs is "is empty" for an
    // address or a list too.
    if (iValue.find_first_not_of(" \t") == std::string::npos) return "is empty";
    if (iSetting.type == Type::Address) {
        IpAddress address;
        if (!ParseIpAddress(iValue, address)) return "is no IPv4 or IPv6 address";
    } else if (iSetting.type == Type::AddressList) {
        PeerAddressList list;
        std::string bad;
        if (!PeerAddressList::parse(iValue, list, bad))
            return "\"" + bad + "\" is no IPv4 or IPv6 address or range";
    }
    return std::string();
}

bool isText(Type iType) {
    return iType == Type::Address || iType == Type::AddressList || iType == Type::Text;
}

SettingFinding review(const Setting& iSetting, const KorRegistry::Key* iKey, const std::string& iStore) {
    SettingFinding finding;
    // Points into the catalogue's static table, so the finding stays valid after the review has
    // returned.
    finding.setting = &iSetting;
    finding.value = iSetting.default_text;
    finding.origin = "default";
    if (iKey == nullptr || !iKey->ValueExists(iSetting.name)) return finding;
    const std::string folded_name = folded(narrow(iSetting.name));
    // Looks up the line by folded name, since the store's spelling may differ in case from the
    // catalogue's. The loop does not stop at a match, so if several listed names match, the last
    // one gives the line.
    for (const KorRegistry::NameAndLine& value : iKey->Values())
        if (folded(value.name) == folded_name) finding.origin = where(iStore, value.line);
    try {
        if (isText(iSetting.type)) {
            const std::string text = iKey->GetStringValue(iSetting.name);
            finding.value = "\"" + text + "\"";
            finding.problem = checkText(iSetting, text);
        } else {
            const uint32_t number = iKey->GetDWordValue(iSetting.name);
            finding.value = std::to_string(number);
            finding.problem = checkDWord(iSetting, number);
        }
    } catch (const KorRegistry::KeyException&) {
        // A value of the wrong type becomes a finding like any other, so the remaining settings
        // are still reviewed.
        finding.value = "?";
        finding.problem = isText(iSetting.type) ? "is not a string" : "is not a dword";
    }
    return finding;
}

// Limited to one key, so a client-only name placed under the server key counts as unknown there.
std::vector<std::string> knownValueNames(Key iKey) {
    std::vector<std::string> names;
    for (const Setting* s = SettingsCatalogue::begin(); s != SettingsCatalogue::end(); ++s)
        if (s->key == iKey) names.push_back(narrow(s->name));
    return names;
}

void reviewNames(Key iKey, const KorRegistry::Key& iStoreKey, const std::string& iStore,
                 std::vector<std::string>& oUnknown) {
    const std::vector<std::string> known = knownValueNames(iKey);
    for (const KorRegistry::NameAndLine& value : iStoreKey.Values()) {
        const bool read = std::any_of(known.begin(), known.end(),
                                      [&](const std::string& k) { return folded(k) == folded(value.name); });
        if (read) continue;
        size_t distance = 0;
        // The distance is not used to filter here: every unread value gets the closest name as a
        // suggestion. "ReciveTimeout" is one edit from "ReceiveTimeout", so that is offered.
        const std::string suggestion = nearest(value.name, known, &distance);
        oUnknown.push_back(where(iStore, value.line) + ": \"" + value.name +
                           "\": no such setting; did you mean \"" + suggestion + "\"?");
    }
    for (const KorRegistry::NameAndLine& sub : iStoreKey.SubKeys())
        oUnknown.push_back(where(iStore, sub.line) + ": key \"" + sub.name + "\" below " +
                           SettingsCatalogue::keyName(iKey) + ": no such key; nothing reads it");
}

// A key beside ours that is one typo away from one of them was meant as it.
void reviewSiblings(const std::string& iStore, std::vector<std::string>& oUnknown) {
    std::unique_ptr<KorRegistry::Key> parent = openOrNull(SettingsCatalogue::kParentPath);
    if (!parent) return;
    const std::vector<std::string> ours = {SettingsCatalogue::keyName(Key::Server),
                                           SettingsCatalogue::keyName(Key::Client)};
    for (const KorRegistry::NameAndLine& sub : parent->SubKeys()) {
        size_t distance = 0;
        const std::string suggestion = nearest(sub.name, ours, &distance);
        // Distance 0 is one of our own keys in whatever case, and more than 3 is taken as an
        // unrelated neighbour. "OstrelSever" is at distance 1 and is reported.
        if (distance == 0 || distance > 3) continue;
        oUnknown.push_back(where(iStore, sub.line) + ": key \"" + sub.name +
                           "\": no such settings key; did you mean \"" + suggestion + "\"?");
    }
}

void reviewStore(SettingsReview& ioReview) {
    // Index 0 is the server and 1 the client, which the loop below relies on. A missing key stays
    // null, so its settings still appear with their defaults, but it has no names to review.
    std::unique_ptr<KorRegistry::Key> keys[2] = {openOrNull(SettingsCatalogue::keyPath(Key::Server)),
                                                 openOrNull(SettingsCatalogue::keyPath(Key::Client))};
    for (const Setting* s = SettingsCatalogue::begin(); s != SettingsCatalogue::end(); ++s)
        ioReview.settings.push_back(review(*s, keys[s->key == Key::Server ? 0 : 1].get(), ioReview.store));
    if (keys[0]) reviewNames(Key::Server, *keys[0], ioReview.store, ioReview.unknown_names);
    if (keys[1]) reviewNames(Key::Client, *keys[1], ioReview.store, ioReview.unknown_names);
    reviewSiblings(ioReview.store, ioReview.unknown_names);
}

// Once per process for each, however often servers start and clients connect.
void warnOnce(const std::vector<std::string>& iUnknown) {
    static std::mutex lock;
    static std::set<std::string> warned;
    for (const std::string& text : iUnknown) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // insert reports whether the text is new, so of several threads with the same text
            // just one logs it, and the lock is released before logging. The text includes the
            // line number, so the same wrong name on another line is warned of again.
            if (!warned.insert(text).second) continue;
        }
        NET_LOG_MESSAGE(Warning, "Settings: %1", text);
    }
}

}  // namespace

SettingsReview ReviewSettings() {
    SettingsReview result;
    result.store = KorRegistry::StorePath();
    result.store_problem = KorRegistry::StoreProblem();
    if (!result.store_problem.empty()) return result;
    try {
        reviewStore(result);
    } catch (const KorRegistry::KeyException& e) {
        // The file changed under the review into one that cannot be used.
        result.settings.clear();
        result.unknown_names.clear();
        result.store_problem = e.what();
    }
    return result;
}

int CheckSettingsBefore(const char* iOperation) {
    const SettingsReview review = ReviewSettings();
    if (!review.store_problem.empty()) {
        NET_LOG_ID_MESSAGE(Error, E_ZEL_BAD_SETTINGS, iOperation, review.store_problem);
        return E_ZEL_BAD_SETTINGS;
    }
    // Unknown names only warn. They are logged before the values are checked, so a misspelled name
    // is still reported when a bad value then stops the operation.
    warnOnce(review.unknown_names);
    for (const SettingFinding& finding : review.settings) {
        // Stops at the first refused value in catalogue order. A ReceiveTimeout of 3000000000
        // fails here; a MaxConnections stored as a string also has a problem, but its row is not
        // marked refused_by_check, so it is passed over.
        if (finding.problem.empty() || !finding.setting->refused_by_check) continue;
        NET_LOG_ID_MESSAGE(Error, E_ZEL_BAD_SETTINGS, iOperation,
                           finding.origin + ": \"" + narrow(finding.setting->name) + "\" " + finding.problem);
        return E_ZEL_BAD_SETTINGS;
    }
    return 0;
}

/*
 * Runs one settings review and copies its findings, in their order, into the state the caller
 * receives.
 */
#include "ZELNetSettings.h"

#include "KorBase.h"
#include "SettingsReview.h"
#include "ZELNetStatus.h"

int ZELNetReadSettings(ZELNetSettingsState& oState) {
    const SettingsReview review = ReviewSettings();
    ZELNetSettingsState state;
    state.store = review.store;
    state.store_problem = review.store_problem;
    state.unknown_names = review.unknown_names;
    bool problems = !review.store_problem.empty() || !review.unknown_names.empty();
    for (const SettingFinding& finding : review.settings) {
        ZELNetSettingState setting;
        setting.key = SettingsCatalogue::keyName(finding.setting->key);
        setting.name = KorBase::WideCharToMultiByte(finding.setting->name, false);
        setting.type = SettingsCatalogue::typeName(finding.setting->type);
        setting.value = finding.value;
        setting.origin = finding.origin;
        setting.problem = finding.problem;
        // Once set it stays set: one bad setting decides the result, yet the loop still lists the
        // rest.
        problems = problems || !finding.problem.empty();
        state.settings.push_back(setting);
    }
    // Filled before E_ZEL_BAD_SETTINGS is returned too, so the caller can see what caused it.
    oState = state;
    return problems ? E_ZEL_BAD_SETTINGS : 0;
}

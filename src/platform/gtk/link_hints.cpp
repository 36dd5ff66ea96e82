// Features are looked up by identifier, so a WebKitGTK without one of them still builds and runs.
#include "platform/gtk/link_hints.h"

#include <algorithm>

namespace quenmarrow::platform::gtk {

void disable_link_hints(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        if (id && std::ranges::find(kLinkHintFeatures, std::string_view(id)) != kLinkHintFeatures.end())
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace quenmarrow::platform::gtk

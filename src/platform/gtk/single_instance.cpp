// See single_instance.h. GApplication without its own main loop: the toolkit's
// loop runs the default context, where the bus delivers a later start's
// "Activate". A bus that cannot be reached leaves GApplication non-unique.
#include "platform/gtk/single_instance.h"

#include <gio/gio.h>

#include <string>

namespace quenmarrow::platform::gtk {

SingleInstance::SingleInstance(std::string_view id, bool unique) {
    const std::string name(id);
    if (!unique || !g_application_id_is_valid(name.c_str())) return;
    application_ = g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(activated), this);
    GError* error = nullptr;
    if (!g_application_register(application_, nullptr, &error)) {
        // Another owner that does not answer, or a bus that refuses the name:
        // run on our own rather than not at all.
        g_clear_error(&error);
        g_clear_object(&application_);
        return;
    }
    secondary_ = g_application_get_is_remote(application_) != FALSE;
}

SingleInstance::~SingleInstance() {
    if (!application_) return;
    g_signal_handlers_disconnect_by_data(application_, this);
    g_object_unref(application_);
}

bool SingleInstance::activate_primary() {
    if (!secondary_) return false;
    g_application_activate(application_);
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    return bus != nullptr && g_dbus_connection_flush_sync(bus, nullptr, nullptr) != FALSE;
}

void SingleInstance::on_activated(std::function<void()> raise) { raise_ = std::move(raise); }

void SingleInstance::activated(GApplication*, void* self) {
    auto* instance = static_cast<SingleInstance*>(self);
    if (instance->raise_) instance->raise_();
}

}  // namespace quenmarrow::platform::gtk

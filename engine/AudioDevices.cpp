#include "AudioDevices.h"

#include <gst/gst.h>

namespace corvane::engine {

bool soundServerAnswers() {
  GstElement* probe = gst_element_factory_make("pulsesrc", nullptr);
  if (!probe) {
    log(Level::Warning, "[Audio] the PulseAudio plugin is missing");
    return false;
  }
  const bool ok = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(probe, GST_STATE_NULL);
  gst_object_unref(probe);
  if (!ok) log(Level::Warning, "[Audio] no sound server answers");
  return ok;
}

std::vector<AudioDevice> listRecordingDevices() {
  std::vector<AudioDevice> out;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    // Only the sound server's devices: the recording element is pulsesrc.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) continue;
    gchar* internal = nullptr;
    g_object_get(device, "internal-name", &internal, nullptr);
    gchar* name = gst_device_get_display_name(device);
    out.push_back({name ? name : "", internal ? internal : ""});
    g_free(name);
    g_free(internal);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return out;
}

}  // namespace corvane::engine

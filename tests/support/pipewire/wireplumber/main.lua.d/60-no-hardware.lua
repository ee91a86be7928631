-- The tests plug in their own devices: none of the machine's, nothing
-- remembered from an earlier run, and no Flatpak portal (its permission
-- store wants a D-Bus session the tests may not have).
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
device_defaults.properties["use-persistent-storage"] = false
default_access.properties["enable-flatpak-portal"] = false

// The Brantle download engine's C interface (libBrantle.so beside the program).
//
// Every text in and out is a JSON text. The engine runs on a thread of its own and reports each
// event by calling the registered callback with one JSON text, on that thread. Stop and
// unregister may be called from inside the callback. After brantle_engine_unregister_cb has
// returned (on any other thread) the callback is not called again.
#pragma once

extern "C" {

typedef void (*brantle_event_cb)(const char* json);

// Starts the engine's thread; 0 on success.
int brantle_engine_init(void);
// Ends the engine's thread (a download still running is dropped).
void brantle_engine_exit(void);
// The callback of every event; context is handed back by no call and may be null.
int brantle_engine_register_cb(brantle_event_cb callback, void* context);
int brantle_engine_unregister_cb(void);
// {"path" : "<package>"}: takes the package; negative when it is refused.
int brantle_download_init(const char* json);
// The download options: waits for the devices and downloads into each one enabled.
int brantle_download_start(const char* json);
int brantle_download_stop(void);
// {"path" : "<device path>"}: the device of a DEVICE_NEW event may be downloaded.
int brantle_download_enable_device(const char* json);
// Release tools of the engine's own (the products it knows; a release package made from a
// description); negative when not supported.
int brantle_release_list_products(const char* json, char* out, int outSize);
int brantle_release_generate(const char* json);

}  // extern "C"

// The events of the callback texts ("event" : N).
enum BrantleEvent {
  BRANTLE_EVENT_DOWNLOAD_INIT = 1,
  BRANTLE_EVENT_DOWNLOAD_START = 2,
  BRANTLE_EVENT_DOWNLOAD_STOP = 3,
  BRANTLE_EVENT_DEVICE_NEW = 5,
  BRANTLE_EVENT_DEVICE_CHANGE = 6,
};

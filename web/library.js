// Page calls the web back end makes (src/platform/web/web_display.cpp). The two
// waits suspend the player (asyncify) until the page wakes it.
mergeInto(LibraryManager.library, {
  cl_js_wait_frame: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      requestAnimationFrame(function() { wakeUp(); });
    });
  },
  cl_js_wait_gesture: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      if (Module.clWaitGesture) Module.clWaitGesture(function() { wakeUp(); });
      else wakeUp();
    });
  },
});

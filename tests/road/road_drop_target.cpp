// A drop target of the test's own, as a file manager takes files: a window on the display in
// DISPLAY that speaks XDND (version 5), takes a drop that offers "text/uri-list", asks for that
// list, copies every local file or folder it names into the folder given, and tells the source
// it is done. It prints "READY x y w h" once its window is shown, "DROP" when a drop arrives and
// "COPIED n" or "FAILED why" after it.
//
//   road_drop_target <folder> <x> <y> <w> <h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "%xx" escapes of a URI path decoded.
std::string percentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound lets an escape at the very end still decode: in "%41" i is 0, i + 2 is 2 and the
    // size is 3, giving "A". A '%' with fewer than two characters after it is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The local paths of a uri-list (comments and other schemes left out).
std::vector<std::string> localPaths(const std::string& list) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find('\n', from);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(from, end - from);
    // For a last line without a newline, end is the list's size, so from passes it and the loop
    // stops.
    from = end + 1;
    // Lines of a uri-list end in CR LF; a '\r' left on would become part of the file name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string scheme = "file://";
    if (line.compare(0, scheme.size(), scheme) != 0) continue;
    std::string rest = line.substr(scheme.size());
    const size_t slash = rest.find('/');  // after the host part, usually empty
    if (slash == std::string::npos) continue;
    out.push_back(percentDecoded(rest.substr(slash)));
  }
  return out;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Standard output into a pipe is buffered in blocks, so without the flush a waiting reader would
  // not see the line yet.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: road_drop_target <folder> <x> <y> <w> <h>\n");
    return 2;
  }
  const fs::path into = argv[1];
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    say("FAILED no display");
    return 1;
  }
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, 0,
                                         0x336699);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = w;
  hints.height = h;
  XSetWMNormalHints(dpy, win, &hints);
  XStoreName(dpy, win, "Drop target");
  auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
             status = atom("XdndStatus"), leave = atom("XdndLeave"), drop = atom("XdndDrop"),
             finished = atom("XdndFinished"), selection = atom("XdndSelection"), typeList = atom("XdndTypeList"),
             copy = atom("XdndActionCopy"), uriList = atom("text/uri-list"), into_prop = atom("ROAD_DROP_DATA");
  // Xlib takes format 32 data as an array of longs, even where a long has 64 bits; Atom has that
  // width, a plain int would not.
  const Atom version = 5;
  XChangeProperty(dpy, win, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
  // Selected before the window is mapped, otherwise the MapNotify awaited below could be missed
  // and the loop would never end.
  XSelectInput(dpy, win, StructureNotifyMask | PropertyChangeMask);
  XMapRaised(dpy, win);
  for (;;) {
    XEvent ev{};
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  say("READY " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));

  Window source = 0;
  bool offered = false;
  // Sends one XDND client message to the current source, so source must be set from the incoming
  // message first. The first field names this window, by which the source knows who answers.
  auto reply = [&](Atom type, long l1, long l4) {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.display = dpy;
    m.window = source;
    m.message_type = type;
    m.format = 32;
    m.data.l[0] = long(win);
    m.data.l[1] = l1;
    m.data.l[2] = 0;
    m.data.l[3] = 0;
    m.data.l[4] = l4;
    XSendEvent(dpy, source, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
    XFlush(dpy);
  };
  for (;;) {
    XEvent ev{};
    XNextEvent(dpy, &ev);
    if (ev.type != ClientMessage) continue;
    const XClientMessageEvent& m = ev.xclient;
    if (m.message_type == enter) {
      source = Window(m.data.l[0]);
      offered = false;
      std::vector<Atom> types;
      // Bit 0 says that the source offers more than three types and keeps them all in its
      // XdndTypeList property; otherwise up to three stand in the message itself, with 0 for an
      // unused place.
      if (m.data.l[1] & 1) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, source, typeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
          // Format 32 items come back as longs, hence the cast to Atom. If the property can't be
          // read, types stays empty and the drag is refused.
          types.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
          XFree(data);
        }
      } else {
        for (int i = 2; i < 5; ++i)
          if (m.data.l[i]) types.push_back(Atom(m.data.l[i]));
      }
      for (Atom t : types) offered = offered || t == uriList;
    } else if (m.message_type == position) {
      source = Window(m.data.l[0]);
      // Bit 0 accepts the drop and bit 1 asks for further position messages: 3 is both, 2 refuses
      // but keeps listening.
      reply(status, offered ? 3 : 2, offered ? long(copy) : 0);
    } else if (m.message_type == leave) {
      offered = false;
    } else if (m.message_type == drop) {
      source = Window(m.data.l[0]);
      say("DROP");
      // The conversion is asynchronous: the source writes the list into the property on this
      // window, then a SelectionNotify arrives. The time is the one the drop message carries.
      XConvertSelection(dpy, selection, uriList, into_prop, win, Time(m.data.l[2]));
      XFlush(dpy);
      // As a patient file manager: the source may fetch the files first.
      std::string list;
      bool answered = false;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      while (!answered && std::chrono::steady_clock::now() < until) {
        XEvent sel{};
        // Takes only the SelectionNotify out of the queue; other events stay there for the outer
        // loop.
        if (XCheckTypedWindowEvent(dpy, win, SelectionNotify, &sel)) {
          answered = true;
          // None means that the source could not deliver the list. As answered is already true,
          // this ends as "empty list", not "no answer".
          if (sel.xselection.property == None) break;
          Atom type = 0;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          // The length counts units of four bytes, so up to 64 MiB are read. True deletes the
          // property once it is read to its end, leaving it clear for the next drop.
          if (XGetWindowProperty(dpy, win, into_prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success &&
              data) {
            list.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
          }
          break;
        }
        // Sleeps until the X connection has data, but at most 50 ms, so the deadline is still
        // checked when nothing arrives.
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, 50);
      }
      int copied = 0;
      std::string failure = answered ? (list.empty() ? "empty list" : "") : "no answer";
      for (const std::string& path : localPaths(list)) {
        std::error_code ec;
        const fs::path from(path);
        // Each item keeps its own name below the target folder: "/a/b.txt" becomes "b.txt" there,
        // and a folder comes with its contents. With ec an error is recorded instead of thrown, so
        // the remaining paths are still tried.
        fs::copy(from, into / from.filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        // A later success does not clear a failure, and a later failure replaces the earlier text,
        // so one bad path makes the whole drop FAILED.
        if (ec) failure = "copy of " + path + ": " + ec.message();
        else ++copied;
      }
      // Sent after the copying, because a source may discard its files once it hears that the drop
      // is finished.
      reply(finished, failure.empty() ? 1 : 0, failure.empty() ? long(copy) : 0);
      say(failure.empty() ? "COPIED " + std::to_string(copied) : "FAILED " + failure);
    }
  }
}

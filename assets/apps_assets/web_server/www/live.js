// The live device page: both screens over the stream websocket, the keys, encoder and switch
// over the input routes, and the device's state, storage and optional panels over the public
// API. Every call goes through api() so that an access key, when one is set, travels with it.
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var token = localStorage.getItem("dravik-token") || "";
  var wsBase = (location.protocol === "https:" ? "wss://" : "ws://") + location.host;

  function api(method, path, body) {
    var headers = {};
    if (token) headers["X-API-Token"] = token;
    return fetch(path, {method: method, headers: headers, body: body, cache: "no-store"});
  }
  function json(method, path, body) {
    return api(method, path, body).then(function (reply) {
      return reply.text().then(function (text) {
        var doc = null;
        try { doc = JSON.parse(text); } catch (e) { doc = null; }
        if (!reply.ok) throw new Error((doc && doc.error) || ("HTTP " + reply.status));
        return doc;
      });
    });
  }
  function wsUrl(path) {
    return wsBase + path + (token ? "?x-api-token=" + encodeURIComponent(token) : "");
  }
  function say(id, text, error) {
    $(id).textContent = text;
    $(id).classList.toggle("error", !!error);
  }

  // --- access -----------------------------------------------------------------------------
  $("api-base").textContent = location.origin + "/api";
  $("token").value = token;
  $("token-form").addEventListener("submit", function (event) {
    event.preventDefault();
    localStorage.setItem("dravik-token", $("token").value);
    location.reload();
  });

  function checkAccess() {
    // The version route passes any version header; a status route shows the access rules.
    return api("GET", "/api/status/system").then(function (reply) {
      if (reply.status === 403) {
        $("api-version").textContent = "not available here";
        $("api-version").dataset.state = "forbidden";
        $("api-note").textContent = "API access over Wi-Fi is disabled or needs a key. Enable it " +
          "over the USB connection (POST /api/access?mode=enabled) or enter the access key.";
        $("api-note").hidden = false;
        $("token-form").hidden = false;
        return false;
      }
      return json("GET", "/api/version").then(function (body) {
        $("api-version").textContent = body.api_semver;
        $("api-version").dataset.state = "ok";
        return true;
      });
    }).catch(function () {
      $("api-version").textContent = "unknown";
      $("api-version").dataset.state = "error";
      $("api-note").textContent = "The device did not answer.";
      $("api-note").hidden = false;
      return false;
    });
  }

  // --- screens ----------------------------------------------------------------------------
  // One stream socket per display; a lost socket is opened again after a pause.
  function stream(name) {
    var display = DravikFrames.DISPLAYS[name];
    var canvas = $(name);
    var ws = new WebSocket(wsUrl("/api/screen/ws"));
    ws.binaryType = "arraybuffer";
    ws.onopen = function () { ws.send(JSON.stringify({display: display.id})); };
    ws.onmessage = function (event) {
      if (typeof event.data === "string") {
        say(name + "-state", event.data, event.data !== "Start streaming...");
        return;
      }
      if (DravikFrames.drawFrame(canvas, display, new Uint8Array(event.data))) {
        say(name + "-state", "live");
      } else {
        say(name + "-state", "a frame did not decode", true);
      }
    };
    ws.onclose = function () {
      say(name + "-state", "disconnected, retrying…", true);
      setTimeout(function () { stream(name); }, 2000);
    };
  }

  // --- keys -------------------------------------------------------------------------------
  // Held keys go over the input websocket ({"ok":1} ... {"ok":0}); without it a click is one
  // press-and-release through POST /api/input.
  var input = null;
  function openInput() {
    var ws = new WebSocket(wsUrl("/api/input"));
    ws.onopen = function () { input = ws; say("input-state", "input: connected"); };
    ws.onclose = function () {
      input = null;
      say("input-state", "input: disconnected, retrying…", true);
      setTimeout(openInput, 2000);
    };
  }
  function setKey(key, held) {
    var message = {};
    message[key] = held ? 1 : 0;
    if (input && input.readyState === WebSocket.OPEN) {
      input.send(JSON.stringify(message));
    } else if (held) {
      json("POST", "/api/input?key=" + key).catch(function (e) {
        say("input-state", "input: " + e.message, true);
      });
    }
  }
  function keyButton(button) {
    var key = button.dataset.key;
    var down = function (event) {
      event.preventDefault();
      if (button.classList.contains("held")) return;
      button.classList.add("held");
      setKey(key, true);
    };
    var up = function () {
      if (!button.classList.contains("held")) return;
      button.classList.remove("held");
      setKey(key, false);
    };
    button.addEventListener("pointerdown", down);
    button.addEventListener("pointerup", up);
    button.addEventListener("pointerleave", up);
    button.addEventListener("pointercancel", up);
    button.addEventListener("keydown", function (event) {
      if ((event.key === " " || event.key === "Enter") && !event.repeat) down(event);
    });
    button.addEventListener("keyup", function (event) {
      if (event.key === " " || event.key === "Enter") up();
    });
  }
  document.querySelectorAll("button.key").forEach(keyButton);
  document.querySelectorAll("button.switch").forEach(function (button) {
    button.addEventListener("click", function () {
      json("POST", "/api/input?key=" + button.dataset.key).then(function () {
        document.querySelectorAll("button.switch").forEach(function (b) {
          b.classList.toggle("active", b === button);
        });
      }).catch(function (e) { say("input-state", "input: " + e.message, true); });
    });
  });
  var KEYBOARD = {ArrowLeft: "down", ArrowDown: "down", ArrowRight: "up", ArrowUp: "up",
                  Enter: "ok", Backspace: "back", " ": "start"};
  function keyboard(held) {
    return function (event) {
      var key = KEYBOARD[event.key];
      var target = event.target;
      if (!key || event.repeat || /INPUT|TEXTAREA|SELECT|BUTTON/.test(target.tagName)) return;
      event.preventDefault();
      setKey(key, held);
    };
  }
  document.addEventListener("keydown", keyboard(true));
  document.addEventListener("keyup", keyboard(false));

  // --- device state -----------------------------------------------------------------------
  function refreshState() {
    json("GET", "/api/time").then(function (d) { say("time", d.timestamp); })
      .catch(function (e) { say("time", e.message, true); });
    json("GET", "/api/status").then(function (d) {
      say("firmware", d.system.version + " (" + d.system.branch + ", " + d.system.commit_hash + ")");
      say("uptime", d.system.uptime);
      say("battery", d.power.battery_charge + " %, " + d.power.state + ", " +
          d.power.battery_voltage + " mV");
    }).catch(function (e) { say("firmware", e.message, true); });
    json("GET", "/api/wifi/status").then(function (d) {
      say("wifi", d.state + (d.ssid ? " to " + d.ssid + " (" + d.ip_config.address + ", rssi " +
                                       d.rssi + ")" : ""));
    }).catch(function (e) { say("wifi", e.message, true); });
    if (document.activeElement !== $("volume")) {
      json("GET", "/api/audio/volume").then(function (d) {
        $("volume").value = d.volume;
        say("volume-value", d.volume + " %");
      }).catch(function (e) { say("volume-value", e.message, true); });
    }
  }
  $("volume").addEventListener("change", function () {
    var value = $("volume").value;
    json("POST", "/api/audio/volume?volume=" + value)
      .then(function () { say("volume-value", value + " %"); })
      .catch(function (e) { say("volume-value", e.message, true); });
  });

  // --- panels that appear only where the device serves their routes -------------------------
  // Each probe leaves its outcome on <body data-probe-*> ("served" or "absent").
  function probed(name, served) { document.body.dataset["probe" + name] = served ? "served" : "absent"; }
  function probeName() {
    json("GET", "/api/name").then(function (d) {
      if (!d || typeof d.name !== "string") return;
      $("device-name").textContent = d.name;
      document.title = d.name;
      $("name").value = d.name;
      $("name-form").hidden = false;
      probed("Name", true);
    }).catch(function () { probed("Name", false); });
  }
  $("name-form").addEventListener("submit", function (event) {
    event.preventDefault();
    json("POST", "/api/name", JSON.stringify({name: $("name").value}))
      .then(function () { say("name-result", "renamed"); probeName(); })
      .catch(function (e) { say("name-result", e.message, true); });
  });

  function loadSnapshot() {
    return api("GET", "/api/vesk/snapshot").then(function (reply) {
      if (!reply.ok) throw new Error("HTTP " + reply.status);
      return reply.text();
    }).then(function (text) {
      var doc = JSON.parse(text);
      $("vesk-snapshot").value = JSON.stringify(doc, null, 1);
      $("vesk-card").hidden = false;
    });
  }
  $("vesk-reload").addEventListener("click", function () {
    loadSnapshot().then(function () { say("vesk-result", ""); })
      .catch(function (e) { say("vesk-result", e.message, true); });
  });
  $("vesk-apply").addEventListener("click", function () {
    json("PUT", "/api/vesk/snapshot", $("vesk-snapshot").value)
      .then(function () { say("vesk-result", "applied"); })
      .catch(function (e) { say("vesk-result", e.message, true); });
  });

  // The draw route has no GET; the device's own route reference tells whether it is served.
  function probeDraw() {
    fetch("openapi.yaml", {cache: "no-store"}).then(function (reply) {
      return reply.ok ? reply.text() : "";
    }).then(function (text) {
      var served = /^\s+\/api\/display\/draw:/m.test(text);
      $("draw-card").hidden = !served;
      probed("Draw", served);
    }).catch(function () { probed("Draw", false); });
  }
  $("draw-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var element = {id: "live-page", type: "text", text: $("draw-text").value,
                   display: $("draw-display").value, font: $("draw-font").value,
                   color: $("draw-color").value + "ff"};
    json("POST", "/api/display/draw", JSON.stringify({app_id: "live_page", elements: [element]}))
      .then(function () { say("draw-result", "shown"); })
      .catch(function (e) { say("draw-result", e.message, true); });
  });
  $("draw-clear").addEventListener("click", function () {
    json("DELETE", "/api/display/draw?app_id=live_page")
      .then(function () { say("draw-result", "cleared"); })
      .catch(function (e) { say("draw-result", e.message, true); });
  });

  // --- storage ----------------------------------------------------------------------------
  var folder = "/ext";
  function child(name) { return folder + "/" + name; }
  function formatSize(n) {
    return n >= 1048576 ? (n / 1048576).toFixed(1) + " MiB" :
           n >= 1024 ? (n / 1024).toFixed(1) + " KiB" : n + " B";
  }
  function entry(text, onOpen, size, onRemove) {
    var li = document.createElement("li");
    var a = document.createElement("a");
    a.textContent = text;
    a.addEventListener("click", onOpen);
    li.appendChild(a);
    if (size !== undefined) {
      var s = document.createElement("span");
      s.className = "size";
      s.textContent = formatSize(size);
      li.appendChild(s);
    }
    if (onRemove) {
      var x = document.createElement("button");
      x.textContent = "Remove";
      x.addEventListener("click", onRemove);
      li.appendChild(x);
    }
    return li;
  }
  function remove(path) {
    return function () {
      if (!confirm("Remove " + path + "?")) return;
      json("DELETE", "/api/storage/remove?path=" + encodeURIComponent(path))
        .then(listFolder).catch(function (e) { say("storage-result", e.message, true); });
    };
  }
  function download(path, name) {
    return function () {
      api("GET", "/api/storage/read?path=" + encodeURIComponent(path)).then(function (reply) {
        if (!reply.ok) throw new Error("HTTP " + reply.status);
        return reply.blob();
      }).then(function (blob) {
        var a = document.createElement("a");
        a.href = URL.createObjectURL(blob);
        a.download = name;
        a.click();
        URL.revokeObjectURL(a.href);
      }).catch(function (e) { say("storage-result", e.message, true); });
    };
  }
  function listFolder() {
    $("storage-path").textContent = folder;
    json("GET", "/api/storage/list?path=" + encodeURIComponent(folder)).then(function (d) {
      var list = $("storage-list");
      list.textContent = "";
      if (folder !== "/ext") {
        list.appendChild(entry("..", function () {
          folder = folder.slice(0, folder.lastIndexOf("/"));
          listFolder();
        }));
      }
      d.list.sort(function (a, b) {
        return (a.type === b.type ? 0 : a.type === "dir" ? -1 : 1) || a.name.localeCompare(b.name);
      }).forEach(function (item) {
        var path = child(item.name);
        if (item.type === "dir") {
          list.appendChild(entry(item.name + "/", function () {
            folder = path;
            listFolder();
          }, undefined, remove(path)));
        } else {
          list.appendChild(entry(item.name, download(path, item.name), item.size, remove(path)));
        }
      });
      say("storage-result", "");
    }).catch(function (e) { say("storage-result", e.message, true); });
    json("GET", "/api/storage/status").then(function (d) {
      say("storage-usage", formatSize(d.used_bytes) + " used of " + formatSize(d.total_bytes));
    }).catch(function () { say("storage-usage", ""); });
  }
  $("upload-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var file = $("upload-file").files[0];
    if (!file) return;
    say("storage-result", "uploading " + file.name + "…");
    json("POST", "/api/storage/write?path=" + encodeURIComponent(child(file.name)), file)
      .then(function () { listFolder(); say("storage-result", "uploaded " + file.name); })
      .catch(function (e) { say("storage-result", e.message, true); });
  });
  $("mkdir").addEventListener("click", function () {
    var name = prompt("Folder name");
    if (!name) return;
    json("POST", "/api/storage/mkdir?path=" + encodeURIComponent(child(name)))
      .then(listFolder).catch(function (e) { say("storage-result", e.message, true); });
  });

  checkAccess().then(function (open) {
    if (!open) return;
    stream("front");
    stream("back");
    openInput();
    refreshState();
    setInterval(refreshState, 5000);
    probeName();
    loadSnapshot().then(function () { probed("Vesk", true); })
      .catch(function () { probed("Vesk", false); });
    probeDraw();
    listFolder();
  });
})();

// Terralyn's web map viewer. Shows the tile pyramid that `terralyn web` wrote beside this file,
// as map.js describes it (window.terralynMap; the format is in docs/web-map.md), with Leaflet.
// Plain script, no build step: the folder must also work opened straight from disk.
(() => {
  'use strict';

  const SUPPORTED_FORMAT = 1;
  // Closest zoom: 2^4 = 16 screen pixels per block, the finest tiles (zoom 0, one pixel per
  // block) scaled up by Leaflet.
  const MAX_ZOOM = 4;
  // Zooms below the coarsest tiles, so a world whose overview is 2x2 tiles fits a small screen.
  const EXTRA_ZOOM_OUT = 2;
  // How far past the rendered area the view may be dragged: half its size, at least a region
  // (so a world smaller than the screen can still be moved about once zoomed in).
  const PAN_MARGIN = 0.5;
  const MIN_PAN_MARGIN = 512;
  const SLUG = /^[a-z0-9][a-z0-9_-]*$/;
  const MARKER_FILE = /^markers\/[a-z0-9][a-z0-9_-]*\.js$/;
  const LEGEND_COLOR = /^#[0-9a-f]{6}$/;
  // The kinds of markers, in the order the layer switch lists them.
  const MARKER_KINDS = [
    { kind: 'spawn', label: 'Spawn' },
    { kind: 'player', label: 'Players' },
    { kind: 'death', label: 'Last deaths' },
    { kind: 'sign', label: 'Signs' },
    { kind: 'banner', label: 'Banners' },
  ];
  // Markers closer together than this many screen pixels are drawn as one cluster.
  const CLUSTER_PIXELS = 40;
  // How many texts a cluster that cannot be split any more lists when clicked.
  const MAX_LISTED = 30;

  const mapElement = document.getElementById('map');

  function showMessage(text) {
    const message = document.createElement('p');
    message.className = 'terralyn-message';
    message.textContent = text;
    mapElement.replaceChildren(message);
  }

  // Leaflet puts layer names, attributions and tooltips in as HTML; names come from the world.
  function escapeHtml(text) {
    const entities = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
    return String(text).replace(/[&<>"']/g, (c) => entities[c]);
  }

  const isInteger = Number.isInteger;

  // Returns why the description cannot be shown, or '' when it can.
  function problemWith(description) {
    if (!description || typeof description !== 'object') {
      return 'This folder has no readable map description (map.js). Render the map again.';
    }
    if (description.format !== SUPPORTED_FORMAT) {
      return `This map is in format ${description.format}, which this viewer (format ` +
        `${SUPPORTED_FORMAT}) cannot show. Render it again with this version of Terralyn.`;
    }
    if (description.tileSize !== 512 || !['png', 'webp'].includes(description.tileFormat)) {
      return 'The map description names a tile size or format this viewer does not know.';
    }
    if (!Array.isArray(description.dimensions) || description.dimensions.length === 0) {
      return 'This map has no rendered dimension.';
    }
    for (const dimension of description.dimensions) {
      const b = dimension.bounds;
      const levelsOk = Array.isArray(dimension.levels) && dimension.levels.length > 0 &&
        dimension.levels.every((level) => Array.isArray(level.tiles));
      const boundsOk = b && [b.minX, b.minZ, b.maxX, b.maxZ].every(isInteger) &&
        b.minX < b.maxX && b.minZ < b.maxZ;
      const spawnOk = dimension.spawn == null ||
        (isInteger(dimension.spawn.x) && isInteger(dimension.spawn.z));
      const markersOk = dimension.markers == null ||
        (typeof dimension.markers.file === 'string' && MARKER_FILE.test(dimension.markers.file));
      if (!SLUG.test(dimension.slug) || !levelsOk || !boundsOk || !spawnOk || !markersOk) {
        return 'The map description is damaged. Render the map again.';
      }
    }
    return '';
  }

  // One map unit is one block. Leaflet's simple CRS counts latitude upwards; the game's z grows
  // southwards like screen y, so this one keeps the sign: latitude = z, longitude = x.
  const blockCrs = L.extend({}, L.CRS.Simple, { transformation: new L.Transformation(1, 0, 1, 0) });

  // The tiles of one dimension. Pyramid level L is Leaflet zoom -L (512 * 2^L blocks a tile);
  // tiles the description does not list are never requested.
  const PyramidLayer = L.TileLayer.extend({
    initialize(dimension, tileFormat, options) {
      L.TileLayer.prototype.initialize.call(this, '', options);
      this._slug = dimension.slug;
      this._extension = tileFormat;
      this._existing = dimension.levels.map(
        (level) => new Set(level.tiles.map((tile) => `${tile[0]}_${tile[1]}`)));
    },

    getTileUrl(coords) {
      return `tiles/${this._slug}/${-coords.z}/${coords.x}_${coords.y}.${this._extension}`;
    },

    createTile(coords, done) {
      const level = this._existing[-coords.z];
      if (level && level.has(`${coords.x}_${coords.y}`)) {
        return L.TileLayer.prototype.createTile.call(this, coords, done);
      }
      const nothing = document.createElement('div');
      L.Util.requestAnimFrame(() => done(null, nothing));
      return nothing;
    },
  });

  // Leaflet measures distances in map units, which are blocks here (and a block is a metre).
  const BlockScale = L.Control.Scale.extend({
    options: { metric: true, imperial: false, maxWidth: 160 },
    _updateMetric(maxBlocks) {
      const blocks = this._getRoundNum(maxBlocks);
      this._updateScale(this._mScale, `${blocks} ${blocks === 1 ? 'block' : 'blocks'}`,
        blocks / maxBlocks);
    },
  });

  // The block under the mouse pointer. It follows the map while the pointer rests (keys,
  // buttons, a dimension switch or a link move the map under it) and is empty while the
  // pointer is off the map or over one of its controls.
  const BlockReadout = L.Control.extend({
    options: { position: 'bottomleft' },
    onAdd(map) {
      const box = L.DomUtil.create('div', 'terralyn-readout');
      let pointer = null;  // the pointer's place in the map's box, while over the map
      const show = () => {
        if (!pointer) {
          box.textContent = '';
          return;
        }
        const at = map.containerPointToLatLng(pointer);
        box.textContent = `X ${Math.floor(at.lng)} Z ${Math.floor(at.lat)}`;
      };
      const container = map.getContainer();
      container.addEventListener('mousemove', (event) => {
        const overControl = event.target instanceof Element && event.target.closest('.leaflet-control');
        pointer = overControl ? null : map.mouseEventToContainerPoint(event);
        show();
      });
      container.addEventListener('mouseleave', () => {
        pointer = null;
        show();
      });
      map.on('move zoom viewreset baselayerchange', show);
      return box;
    },
  });

  // ----- The legend of a map of biomes (map.js: dimensions[].legend) -----

  // A biome's id in words: the game's own by their short names ("minecraft:dark_forest" is
  // "Dark forest"), others keep their namespace; "" stands for those the biome file does not know.
  function biomeWords(id) {
    if (id === '') return 'Biomes the biome file does not know';
    if (!id.startsWith('minecraft:')) return id;
    const words = id.slice('minecraft:'.length).replace(/_/g, ' ');
    return words.charAt(0).toUpperCase() + words.slice(1);
  }

  // The rows of a legend that are of the documented shape; others are left out.
  function legendRows(legend) {
    if (!Array.isArray(legend)) return [];
    return legend.filter((row) => row && typeof row.biome === 'string' &&
      typeof row.color === 'string' && LEGEND_COLOR.test(row.color) &&
      typeof row.percent === 'number' && Number.isFinite(row.percent));
  }

  // The biomes of the dimension shown, in their colours, most drawn first; hidden for a
  // dimension without a legend (every mode but the map of biomes).
  const BiomeLegend = L.Control.extend({
    options: { position: 'bottomright' },
    onAdd() {
      const box = L.DomUtil.create('details', 'terralyn-legend');
      box.open = true;
      const title = L.DomUtil.create('summary', '', box);
      title.textContent = 'Biomes';
      this._list = L.DomUtil.create('ul', '', box);
      this._box = box;
      // Scrolling the list scrolls the list, not the map.
      L.DomEvent.disableClickPropagation(box);
      L.DomEvent.disableScrollPropagation(box);
      return box;
    },
    showRows(rows) {
      this._list.replaceChildren();
      this._box.hidden = rows.length === 0;
      for (const row of rows) {
        const item = document.createElement('li');
        item.title = row.biome || 'not in the biome file';
        const swatch = document.createElement('span');
        swatch.className = 'terralyn-swatch';
        swatch.style.backgroundColor = row.color;
        const name = document.createElement('span');
        name.className = 'terralyn-legend-name';
        name.textContent = biomeWords(row.biome);
        const share = document.createElement('span');
        share.className = 'terralyn-legend-share';
        share.textContent = row.percent >= 0.1 ? `${row.percent.toFixed(1)} %` : '<0.1 %';
        item.append(swatch, name, share);
        this._list.append(item);
      }
    },
  });

  function spawnMarker(spawn) {
    const label = `World spawn: X ${spawn.x} Z ${spawn.z}`;
    // Pointer events reach the map too, so the coordinates show the spawn block over the pin.
    return L.marker([spawn.z + 0.5, spawn.x + 0.5],
      { alt: 'World spawn', bubblingMouseEvents: true })
      .bindTooltip(escapeHtml(label));
  }

  // ----- Markers: markers/<slug>.js, loaded when its dimension is first shown -----

  // A tooltip's content as text, never markup: everything in it comes from the world.
  function textBox(lines, className) {
    const box = document.createElement('div');
    box.className = className;
    box.textContent = lines.join('\n');
    return box;
  }

  const kindIndex = new Map(MARKER_KINDS.map((entry, i) => [entry.kind, i]));
  const enabledKinds = new Set(MARKER_KINDS.map((entry) => entry.kind));

  function markerLines(kind, text, x, y, z) {
    const where = `X ${x} Y ${y} Z ${z}`;
    if (kind === 'spawn') return ['World spawn', where];
    if (kind === 'death') return [`${text}: last death`, where];
    return [text, where];
  }

  // Reads the rows of a marker script ([kind, x, y, z, text]) into flat arrays; rows that
  // are not of that shape are left out.
  function markerData(data) {
    const rows = data && data.format === 1 && Array.isArray(data.markers) ? data.markers : [];
    const kinds = []; const xs = []; const ys = []; const zs = []; const texts = [];
    for (const row of rows) {
      if (!Array.isArray(row) || !kindIndex.has(row[0]) || !isInteger(row[1]) || !isInteger(row[2]) ||
        !isInteger(row[3]) || typeof row[4] !== 'string') continue;
      kinds.push(kindIndex.get(row[0])); xs.push(row[1]); ys.push(row[2]); zs.push(row[3]);
      texts.push(row[4]);
    }
    return { count: kinds.length, kinds: Uint8Array.from(kinds), xs: Int32Array.from(xs),
      ys: Int32Array.from(ys), zs: Int32Array.from(zs), texts };
  }

  // A dimension's markers, clustered: only what the view shows is made into Leaflet markers
  // (one per marker standing alone, one per cluster), so a map of a hundred thousand signs
  // costs the page a few hundred markers at a time.
  const MarkerLayer = L.Layer.extend({
    initialize(data) {
      this._data = data;
      this._shown = L.layerGroup();
    },

    onAdd(map) {
      this._shown.addTo(map);
      map.on('moveend', this.redraw, this);
      this.redraw();
    },

    onRemove(map) {
      map.off('moveend', this.redraw, this);
      map.removeLayer(this._shown);
    },

    redraw() {
      const map = this._map;
      if (!map) return;
      const d = this._data;
      const zoom = map.getZoom();
      const cell = CLUSTER_PIXELS / Math.pow(2, zoom);  // blocks
      const view = map.getBounds().pad(0.2);
      const west = view.getWest(); const east = view.getEast();
      const north = view.getSouth(); const south = view.getNorth();  // latitude is z, growing south
      const cells = new Map();
      for (let i = 0; i < d.count; i += 1) {
        const x = d.xs[i]; const z = d.zs[i];
        if (x < west || x > east || z < north || z > south) continue;
        if (!enabledKinds.has(MARKER_KINDS[d.kinds[i]].kind)) continue;
        const key = `${Math.floor(x / cell)}_${Math.floor(z / cell)}`;
        const members = cells.get(key);
        if (members) members.push(i); else cells.set(key, [i]);
      }
      this._shown.clearLayers();
      for (const members of cells.values()) {
        this._shown.addLayer(members.length === 1 ? this._single(members[0]) : this._cluster(members));
      }
    },

    _single(i) {
      const d = this._data;
      const kind = MARKER_KINDS[d.kinds[i]].kind;
      return L.marker([d.zs[i] + 0.5, d.xs[i] + 0.5], {
        icon: L.divIcon({ className: `terralyn-marker terralyn-marker-${kind}`, iconSize: [14, 14] }),
        alt: MARKER_KINDS[d.kinds[i]].label,
        bubblingMouseEvents: true,
      }).bindTooltip(textBox(markerLines(kind, d.texts[i], d.xs[i], d.ys[i], d.zs[i]), 'terralyn-tip'),
        { direction: 'top', offset: [0, -6] });
    },

    _cluster(members) {
      const d = this._data;
      let sumX = 0; let sumZ = 0;
      let minX = Infinity; let maxX = -Infinity; let minZ = Infinity; let maxZ = -Infinity;
      for (const i of members) {
        sumX += d.xs[i]; sumZ += d.zs[i];
        minX = Math.min(minX, d.xs[i]); maxX = Math.max(maxX, d.xs[i]);
        minZ = Math.min(minZ, d.zs[i]); maxZ = Math.max(maxZ, d.zs[i]);
      }
      const count = members.length;
      const size = count < 10 ? 26 : count < 1000 ? 32 : 40;
      const marker = L.marker([sumZ / count + 0.5, sumX / count + 0.5], {
        icon: L.divIcon({ className: 'terralyn-cluster', html: `<span>${count}</span>`, iconSize: [size, size] }),
        alt: `${count} markers`,
        bubblingMouseEvents: true,
      });
      marker.bindTooltip(`${count} markers`, { direction: 'top' });
      marker.on('click', () => {
        const map = this._map;
        const bounds = L.latLngBounds([minZ, minX], [maxZ + 1, maxX + 1]);
        if (map.getZoom() < map.getMaxZoom() && (maxX > minX || maxZ > minZ)) {
          map.fitBounds(bounds, { maxZoom: map.getMaxZoom(), padding: [40, 40] });
          return;
        }
        // As close as the map goes, or all on one block: list them instead.
        const lines = members.slice(0, MAX_LISTED).map((i) =>
          `${d.texts[i].replace(/\n/g, ' / ')}  (X ${d.xs[i]} Y ${d.ys[i]} Z ${d.zs[i]})`);
        if (count > MAX_LISTED) lines.push(`and ${count - MAX_LISTED} more`);
        L.popup({ maxWidth: 420 }).setLatLng(marker.getLatLng())
          .setContent(textBox(lines, 'terralyn-list')).openOn(map);
      });
      return marker;
    },
  });

  function renderTime(text) {
    const when = new Date(text);
    return Number.isNaN(when.getTime()) ? String(text) : when.toLocaleString();
  }

  const description = window.terralynMap;
  const problem = problemWith(description);
  if (problem) {
    showMessage(problem);
    return;
  }

  const world = typeof description.world === 'string' ? description.world : 'World';
  document.title = `${world} – Terralyn map`;
  // No fade-in of tiles: the previous level would show through their transparent parts (the
  // unrendered chunks), and after a fade Leaflet now and then leaves that level behind.
  const map = L.map(mapElement, { crs: blockCrs, maxZoom: MAX_ZOOM, fadeAnimation: false });
  map.attributionControl.addAttribution(
    `${escapeHtml(world)} · rendered ${escapeHtml(renderTime(description.rendered))}` +
    ' by Terralyn');
  new BlockScale().addTo(map);
  new BlockReadout().addTo(map);

  const dimensions = description.dimensions.map((dimension) => {
    const coarsest = dimension.levels.length - 1;
    const b = dimension.bounds;
    const bounds = L.latLngBounds([b.minZ, b.minX], [b.maxZ, b.maxX]);
    const minZoom = -coarsest - EXTRA_ZOOM_OUT;
    const tiles = new PyramidLayer(dimension, description.tileFormat, {
      tileSize: description.tileSize,
      bounds,
      minNativeZoom: -coarsest,
      maxNativeZoom: 0,
      minZoom,
      maxZoom: MAX_ZOOM,
      noWrap: true,
      className: 'terralyn-tiles',
    });
    // With a markers file the spawn is one of its markers; without, a pin.
    const markersFile = dimension.markers ? dimension.markers.file : null;
    const group = L.layerGroup(dimension.spawn && !markersFile
      ? [tiles, spawnMarker(dimension.spawn)] : [tiles]);
    // The kinds its markers file holds (every kind for a map.js that does not say).
    const markerKinds = !markersFile ? []
      : Array.isArray(dimension.markers.kinds) ? dimension.markers.kinds.filter((kind) => kindIndex.has(kind))
        : MARKER_KINDS.map((entry) => entry.kind);
    return { slug: dimension.slug, name: String(dimension.name), bounds, minZoom, group,
      lastView: null, markersFile, markersLoading: false, markerKinds, legend: legendRows(dimension.legend) };
  });
  const bySlug = new Map(dimensions.map((dimension) => [dimension.slug, dimension]));
  let current = null;
  // Only a map with a legend gets the control.
  const legend = dimensions.some((dimension) => dimension.legend.length > 0) ? new BiomeLegend() : null;
  if (legend) legend.addTo(map);

  function panLimit(bounds) {
    const x = Math.max((bounds.getEast() - bounds.getWest()) * PAN_MARGIN, MIN_PAN_MARGIN);
    const z = Math.max((bounds.getNorth() - bounds.getSouth()) * PAN_MARGIN, MIN_PAN_MARGIN);
    return L.latLngBounds([bounds.getSouth() - z, bounds.getWest() - x],
      [bounds.getNorth() + z, bounds.getEast() + x]);
  }

  function clampedCenter(center, bounds) {
    const south = bounds.getSouth(); const north = bounds.getNorth();
    const west = bounds.getWest(); const east = bounds.getEast();
    return L.latLng(Math.min(Math.max(center.lat, south), north),
      Math.min(Math.max(center.lng, west), east));
  }

  // Shows a dimension: at the given view, else where it was last seen, else all of it.
  function show(dimension, view) {
    if (current && current !== dimension) {
      current.lastView = { center: map.getCenter(), zoom: map.getZoom() };
      map.removeLayer(current.group);
    }
    current = dimension;
    const limit = panLimit(dimension.bounds);
    map.setMaxBounds(null);
    map.setMinZoom(dimension.minZoom);
    const target = view || dimension.lastView;
    if (target) {
      map.setView(clampedCenter(target.center, limit), target.zoom, { animate: false });
    } else {
      map.fitBounds(dimension.bounds, { animate: false });
    }
    map.setMaxBounds(limit);
    if (!map.hasLayer(dimension.group)) map.addLayer(dimension.group);
    if (legend) legend.showRows(dimension.legend);
    loadMarkers(dimension);
    writeHash();
  }

  // A script, not JSON fetched at run time, so the folder also works opened from disk.
  function loadMarkers(dimension) {
    if (!dimension.markersFile || dimension.markersLoading) return;
    dimension.markersLoading = true;
    const script = document.createElement('script');
    script.src = dimension.markersFile;
    script.onload = () => {
      const all = window.terralynMarkers || {};
      const layer = new MarkerLayer(markerData(all[dimension.slug]));
      delete all[dimension.slug];  // the flat arrays hold it now
      dimension.markerLayer = layer;
      dimension.group.addLayer(layer);
    };
    document.head.appendChild(script);
  }

  // The address keeps the view as #slug/x/z/zoom, so a link shows the same place.
  function viewHash() {
    const center = map.getCenter();
    const zoom = map.getZoom();
    const digits = zoom > 0 ? 2 : 0;
    const number = (value) => String(Number(value.toFixed(digits)));
    return `#${current.slug}/${number(center.lng)}/${number(center.lat)}/${zoom}`;
  }

  function writeHash() {
    const hash = viewHash();
    if (window.location.hash !== hash) window.history.replaceState(null, '', hash);
  }

  function readHash(hash) {
    const parts = /^#([a-z0-9][a-z0-9_-]*)\/(-?\d+(?:\.\d+)?)\/(-?\d+(?:\.\d+)?)\/(-?\d+)$/
      .exec(hash);
    const dimension = parts && bySlug.get(parts[1]);
    if (!dimension) return null;
    return { dimension, center: L.latLng(Number(parts[3]), Number(parts[2])),
      zoom: Number(parts[4]) };
  }

  // One switch per kind of marker the map has, in any dimension.
  const mapKinds = new Set(dimensions.flatMap((dimension) => dimension.markerKinds));
  const anyMarkers = mapKinds.size > 0;
  if (dimensions.length > 1 || anyMarkers) {
    const switcher = L.control.layers(null, null, { collapsed: false });
    if (dimensions.length > 1) {
      for (const dimension of dimensions) switcher.addBaseLayer(dimension.group, escapeHtml(dimension.name));
    }
    // One switch per kind of marker: stand-in layers whose presence says the kind is shown.
    if (anyMarkers) {
      for (const entry of MARKER_KINDS) {
        if (!mapKinds.has(entry.kind)) continue;
        const toggle = L.layerGroup();
        toggle.terralynKind = entry.kind;
        switcher.addOverlay(toggle, escapeHtml(entry.label));
        toggle.addTo(map);
      }
      const changeKind = (event, shown) => {
        if (!event.layer.terralynKind) return;
        if (shown) enabledKinds.add(event.layer.terralynKind); else enabledKinds.delete(event.layer.terralynKind);
        for (const dimension of dimensions) if (dimension.markerLayer) dimension.markerLayer.redraw();
      };
      map.on('overlayadd', (event) => changeKind(event, true));
      map.on('overlayremove', (event) => changeKind(event, false));
    }
    switcher.addTo(map);
  }
  map.on('baselayerchange', (event) => {
    const dimension = dimensions.find((candidate) => candidate.group === event.layer);
    if (dimension && dimension !== current) show(dimension, null);
  });

  const linked = readHash(window.location.hash);
  show(linked ? linked.dimension : dimensions[0], linked);
  map.on('moveend', writeHash);
  window.addEventListener('hashchange', () => {
    const view = readHash(window.location.hash);
    if (view) show(view.dimension, view); else writeHash();
  });
})();

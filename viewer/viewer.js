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
      if (!SLUG.test(dimension.slug) || !levelsOk || !boundsOk || !spawnOk) {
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

  function spawnMarker(spawn) {
    const label = `World spawn: X ${spawn.x} Z ${spawn.z}`;
    // Pointer events reach the map too, so the coordinates show the spawn block over the pin.
    return L.marker([spawn.z + 0.5, spawn.x + 0.5],
      { alt: 'World spawn', bubblingMouseEvents: true })
      .bindTooltip(escapeHtml(label));
  }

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
    const group = L.layerGroup(dimension.spawn ? [tiles, spawnMarker(dimension.spawn)] : [tiles]);
    return { slug: dimension.slug, name: String(dimension.name), bounds, minZoom, group,
      lastView: null };
  });
  const bySlug = new Map(dimensions.map((dimension) => [dimension.slug, dimension]));
  let current = null;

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
    writeHash();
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

  if (dimensions.length > 1) {
    const switcher = L.control.layers(null, null, { collapsed: false });
    for (const dimension of dimensions) switcher.addBaseLayer(dimension.group, escapeHtml(dimension.name));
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

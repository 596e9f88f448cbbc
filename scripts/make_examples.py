"""Generate the bundled example data sets (examples/azel, examples/hadec).

Each set is a simulated pointing run: stars spread over the usable sky,
commanded (encoder) positions, and the observed positions that a mount with
the given pointing errors would really see, plus Gaussian measurement noise.
The exact mount geometry is written out here with numpy alone, independent
of the merivel modules, so the examples can check the fitting code rather
than repeat it.

Writes, per mode: the data file (its '#' header records the generating
coefficients), truth.json and settings.ini. Run from anywhere:

    /usr/bin/python3.11 scripts/make_examples.py
"""
import json
import os

import numpy as np

AS = np.pi / 180.0 / 3600.0
SEED = 20240611
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")

# Rotation terms: geometry slot and sign; roll offset of the mode.
MODES = {
    "azel": ({"CA": ("CA", 1.0), "NPAE": ("NP", 1.0), "AN": ("AN", 1.0), "AW": ("AW", 1.0)}, np.pi),
    "hadec": ({"CH": ("CA", -1.0), "NP": ("NP", -1.0), "ME": ("AN", 1.0), "MA": ("AW", -1.0)}, 0.0),
}


def r1(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, s], [0.0, -s, c]])


def r2(t):
    c, s = np.cos(t), np.sin(t)
    return np.array([[c, 0.0, -s], [0.0, 1.0, 0.0], [s, 0.0, c]])


def rotate(c1, c2, p, mode):
    """Encoder reading -> position given by the four mount-geometry angles."""
    rotation, off = MODES[mode]
    g = {"CA": 0.0, "NP": 0.0, "AN": 0.0, "AW": 0.0}
    for term, (slot, sign) in rotation.items():
        g[slot] = -sign * p.get(term, 0.0)
    mt = (r1(g["AW"]) @ r2(-g["AN"])).T
    a, b = off - c1, c2
    tx, ty = np.cos(g["CA"]), np.sin(g["CA"])
    x1 = np.cos(b) * tx
    z1 = np.sin(b) * tx
    y2 = np.cos(g["NP"]) * ty + np.sin(g["NP"]) * z1
    z2 = -np.sin(g["NP"]) * ty + np.cos(g["NP"]) * z1
    ax = np.cos(-a) * x1 + np.sin(-a) * y2
    ay = -np.sin(-a) * x1 + np.cos(-a) * y2
    v = mt @ np.vstack([ax, ay, z2])
    return (off - np.arctan2(v[1], v[0])) % (2 * np.pi), np.arcsin(np.clip(v[2], -1.0, 1.0))


def azel_additive(az, el, phi):
    """Non-rotation terms used here: (correction 1, correction 2, flexure)."""
    return {
        "IA": (1.0, 0.0, False),
        "IE": (0.0, -1.0, False),
        "TF": (0.0, np.cos(el), True),
    }


def hadec_additive(ha, dec, phi):
    tf_dec = np.cos(phi) * np.cos(ha) * np.sin(dec) - np.sin(phi) * np.cos(dec)
    return {
        "IH": (-1.0, 0.0, False),
        "ID": (0.0, -1.0, False),
        "TF": (-np.cos(phi) * np.sin(ha) / np.cos(dec), -tf_dec, True),
        "FO": (0.0, -np.cos(ha), True),
    }


def true_position(c1_enc, c2_enc, p, mode, phi):
    """Where the telescope really points: exact rotation, then the additive
    terms, flexure terms evaluated at the true position until it settles."""
    terms = azel_additive if mode == "azel" else hadec_additive
    c1_geo, c2_geo = rotate(c1_enc, c2_enc, p, mode)
    c1_arg, c2_arg = c1_enc, c2_enc
    for _ in range(100):
        d1 = np.zeros_like(c1_enc)
        d2 = np.zeros_like(c2_enc)
        for name, c in p.items():
            if name in MODES[mode][0]:
                continue
            flexure = terms(c1_enc, c2_enc, phi)[name][2]
            e1, e2, _ = terms(c1_arg, c2_arg, phi)[name] if flexure else terms(c1_enc, c2_enc, phi)[name]
            d1 = d1 + c * e1
            d2 = d2 + c * e2
        c1_sky, c2_sky = c1_geo + d1, c2_geo + d2
        step = np.max(np.hypot((c1_sky - c1_arg) * np.cos(c2_sky), c2_sky - c2_arg))
        c1_arg, c2_arg = c1_sky, c2_sky
        if step < 1e-9 * AS:
            return c1_sky, c2_sky
    raise RuntimeError("flexure iteration did not settle")


def sky_sample(rng, n, el_min=15.0, el_max=85.0):
    """Azimuth and elevation spread evenly over the sky between two elevations."""
    az = rng.uniform(0.0, 2 * np.pi, n)
    el = np.arcsin(rng.uniform(np.sin(np.radians(el_min)), np.sin(np.radians(el_max)), n))
    return az, el


def to_hadec(az, el, phi):
    dec = np.arcsin(np.sin(el) * np.sin(phi) + np.cos(el) * np.cos(phi) * np.cos(az))
    ha = np.arctan2(-np.sin(az) * np.cos(el), np.sin(el) * np.cos(phi) - np.cos(el) * np.cos(az) * np.sin(phi))
    return ha, dec


def make(mode, name, truth_as, n, noise_as, seed, latitude=None, terms_note="", weighting="off"):
    rng = np.random.default_rng(seed)
    phi = None if latitude is None else np.radians(latitude)
    if mode == "azel":
        c1, c2 = sky_sample(rng, n)
    else:
        c1, c2 = np.empty(0), np.empty(0)
        while c1.size < n:
            az, el = sky_sample(rng, 4 * n)
            ha, dec = to_hadec(az, el, phi)
            keep = np.abs(ha) < np.radians(105.0)
            c1, c2 = np.concatenate([c1, ha[keep]]), np.concatenate([c2, dec[keep]])
        c1, c2 = c1[:n], c2[:n]
    p = {k: v * AS for k, v in truth_as.items()}
    t1, t2 = true_position(c1, c2, p, mode, phi)
    s1, s2 = noise_as
    obs2 = t2 + rng.normal(0.0, s2 * AS, n)
    obs1 = t1 + rng.normal(0.0, s1 * AS, n) / np.cos(obs2)
    if mode == "azel":
        obs1 = obs1 % (2 * np.pi)
    else:
        obs1 = (obs1 + np.pi) % (2 * np.pi) - np.pi

    folder = os.path.join(EXAMPLES, mode)
    os.makedirs(folder, exist_ok=True)
    labels = ("azimuth", "elevation") if mode == "azel" else ("hour angle", "declination")
    coefs = "  ".join(f"{k} {v:+.2f}" for k, v in truth_as.items())
    header = [
        f"Merivel example pointing run ({mode}), {n} simulated stars.",
        f"Generated by scripts/make_examples.py, seed {seed}.",
        f"Columns: commanded {labels[0]}, commanded {labels[1]}, observed {labels[0]}, observed {labels[1]} (degrees).",
    ]
    if latitude is not None:
        header.append(f"Site latitude: {latitude:+.4f} deg.")
    header += [
        f"Generating coefficients (arcsec): {coefs}",
        f"Noise (arcsec, on the sky): {labels[0]} {s1}, {labels[1]} {s2}.",
    ]
    if terms_note:
        header.append(terms_note)
    with open(os.path.join(folder, name), "w", encoding="ascii", newline="\n") as f:
        for line in header:
            f.write("# " + line + "\n")
        for row in zip(*(np.degrees(v) for v in (c1, c2, obs1, obs2))):
            f.write(" ".join(f"{x:12.7f}" for x in row) + "\n")

    truth = {
        "mode": mode,
        "data_file": name,
        "latitude": latitude,
        "seed": seed,
        "stars": n,
        "noise_arcsec": list(noise_as),
        "coefficients_arcsec": truth_as,
    }
    with open(os.path.join(folder, "truth.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump(truth, f, indent=2)
        f.write("\n")

    lines = ["; Example settings: fit the simulated run in this folder.", "", "[data]", f"mode = {mode}"]
    if latitude is not None:
        lines.append(f"latitude = {latitude}")
    lines += [
        f"file = {name}",
        "",
        "[model]",
        "terms = " + ", ".join(truth_as),
        "",
        "[output]",
        "folder = output",
        "",
        "[advanced]",
        f"axis_weighting = {weighting}",
        "",
    ]
    with open(os.path.join(folder, "settings.ini"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def main():
    make(
        "azel",
        "azel_example.dat",
        {"IA": -62.4, "IE": 35.1, "CA": 24.7, "NPAE": -18.3, "AN": 11.6, "AW": -27.9, "TF": 19.2},
        n=300,
        noise_as=(1.5, 1.5),
        seed=SEED,
    )
    make(
        "hadec",
        "hadec_example.dat",
        {"IH": 38.2, "ID": -22.6, "CH": -15.4, "NP": 9.7, "ME": 31.5, "MA": -18.8, "FO": 12.3, "TF": 16.0},
        n=300,
        noise_as=(1.0, 2.0),
        seed=SEED + 1,
        latitude=31.9583,
        terms_note="Declination noise twice the hour-angle noise: the axis test asks for per-axis weights.",
        weighting="auto",
    )


if __name__ == "__main__":
    main()

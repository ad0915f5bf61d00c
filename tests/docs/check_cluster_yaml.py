#!/usr/bin/env python3
"""Parses every YAML block of docs/web-cluster.md and checks the Kubernetes Jobs in it hold
together: each is a batch/v1 Job whose pods run terralyn web; the Indexed Job's shard count
matches its completions, and the merge runs the shards' options with --pyramid-only."""
import re
import sys

import yaml


def main(path):
    text = open(path, encoding="utf-8").read()
    blocks = re.findall(r"```yaml\n(.*?)```", text, re.S)
    if len(blocks) < 2:
        sys.exit(f"{path}: expected the shards' and the merge's YAML, found {len(blocks)} blocks")
    jobs = []
    for number, block in enumerate(blocks, 1):
        try:
            documents = [d for d in yaml.safe_load_all(block) if d is not None]
        except yaml.YAMLError as error:
            sys.exit(f"{path}: YAML block {number} does not parse: {error}")
        for document in documents:
            if document.get("apiVersion") != "batch/v1" or document.get("kind") != "Job":
                sys.exit(f"{path}: YAML block {number} is not a batch/v1 Job")
            spec = document["spec"]
            pod = spec["template"]["spec"]
            if pod.get("restartPolicy") not in ("Never", "OnFailure"):
                sys.exit(f"{path}: block {number}: a Job's pods need restartPolicy Never or OnFailure")
            (container,) = pod["containers"]
            args = container["args"]
            if not all(isinstance(a, str) for a in args) or args[0] != "web":
                sys.exit(f"{path}: block {number}: the container's args must be strings starting with web")
            mounts = {m["name"] for m in container.get("volumeMounts", [])}
            volumes = {v["name"] for v in pod.get("volumes", [])}
            if not mounts <= volumes:
                sys.exit(f"{path}: block {number}: mounts {sorted(mounts - volumes)} name no volume")
            jobs.append((number, spec, args))
    shards = [j for j in jobs if "--shard" in j[2]]
    merges = [j for j in jobs if "--pyramid-only" in j[2]]
    if len(shards) != 1 or len(merges) != 1:
        sys.exit(f"{path}: expected one shards' Job and one merge Job")
    number, spec, args = shards[0]
    count = args[args.index("--shard") + 1]
    if spec.get("completionMode") != "Indexed" or count != f"auto/{spec.get('completions')}":
        sys.exit(f"{path}: block {number}: an Indexed Job of N completions runs --shard auto/N, not {count}")
    shard_options = [a for a in args if a not in ("--shard", count)]
    merge_options = [a for a in merges[0][2] if a != "--pyramid-only"]
    if shard_options != merge_options:
        sys.exit(f"{path}: the merge's options {merge_options} are not the shards' {shard_options}")
    print(f"{path}: {len(jobs)} Jobs parse and agree")


if __name__ == "__main__":
    main(sys.argv[1])

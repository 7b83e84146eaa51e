# The summary record of an arcscan --json run over a list of files, made
# again from its archive and entry records: the run split into jobs (GNU
# parallel --pipe) gives each job's summary, or none for a job of one file;
# this gives the whole run's, as one arcscan would have ended it.
#
#   jq -n -c -f summary.jq listing.jsonl
#
# For lists of files (--files-from): a walk (-r) also counts the files it
# skipped, which have no record.
def counts($names; $values): reduce $names[] as $n ({}; . + {($n): ($values | map(select(. == $n)) | length)});
def nonzero: with_entries(select(.value != 0));
[inputs] as $records
| ($records | map(select(.type == "archive"))) as $archives
| ($records | map(select(.type == "entry"))) as $entries
| ["complete", "damaged", "not an archive", "unreadable"] as $verdicts
| {type: "summary",
   files: ($archives | length),
   archives: ($archives | map(select(.kind != null)) | length),
   kinds: (reduce ("arc", "lzh", "zip", "zoo", "arj", "rar") as $kind ({};
             ($archives | map(select(.kind == $kind) | .verdict)) as $found
             | if ($found | length) == 0 then . else . + {($kind): (counts($verdicts; $found) | nonzero)} end)),
   verdicts: counts($verdicts; $archives | map(.verdict)),
   looks_like: (($archives | map(.looks_like | select(. != null))) as $looks
                | counts($looks | reduce .[] as $l ([]; if index([$l]) then . else . + [$l] end); $looks)),
   entries: ($archives | map(.entries) | add // 0),
   listed: ($entries | length),
   original_size: ($entries | map(.original_size // 0) | add // 0),
   stored_size: ($entries | map(.stored_size // 0) | add // 0),
   parts: ($archives | map(select((.problem // "") | test("^part [0-9]+ of a split ZIP archive, listed with its last part "))) | length),
   other_files: 0}

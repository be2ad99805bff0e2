# Prints "SIGNAL COUNT" for every declared signal of a VCD file: how many times its value
# changes after time 0 (the initial values are not changes). SIGNAL is the module path and
# name ("sim.bus0.DATA"), or the name alone with -v leaf=1, for readers that flatten the
# modules. Values written again unchanged are not counted, whatever the writer does.
{
    for (i = 1; i <= NF; i++) token[++n] = $i
}
END {
    for (i = 1; i <= n; i++) {
        t = token[i]
        if (!defined) {
            if (t == "$scope") { path[++depth] = token[i + 2]; i += 3 }
            else if (t == "$upscope") { depth--; i++ }
            else if (t == "$var") {
                code = token[i + 3]; name = token[i + 4]
                if (!leaf) { full = ""; for (d = 1; d <= depth; d++) full = full path[d] "."; name = full name }
                names[code] = name; count[name] = 0; value[code] = ""
                while (token[i] != "$end") i++
            } else if (t == "$enddefinitions") { defined = 1; i++ }
            continue
        }
        if (t ~ /^#/) { time = substr(t, 2) + 0; continue }
        if (t ~ /^\$/) continue
        if (t ~ /^[bBrR]/) { v = substr(t, 2); code = token[++i] }
        else { v = substr(t, 1, 1); code = substr(t, 2) }
        if (!(code in names)) { print "undeclared code " code > "/dev/stderr"; exit 1 }
        if (value[code] != v && time > 0) count[names[code]]++
        value[code] = v
    }
    for (name in count) print name, count[name]
}

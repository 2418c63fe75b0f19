# Reading the files that kestory.VMDFields writes into vmd/vol_data/. Plain
# Tcl with no VMD command, so that tclsh can check these readers against an
# export too. Every reader fails with a message naming the file when its
# lines are not the layout below.
#
#   vmd_header      4 lines: tplot, delta_t, Nave (samples per record), vmd_skip
#   vmd_intervals   2 lines per interval: its start step, its end step
#   colour_range    2 lines: the lower and the upper colour limit
#   cmap.dat        1 line per colour: red green blue (0 ... 1)
#   DATA<rec>.dx    OpenDX volume of field record <rec> (no zero padding)

namespace eval vmdfiles {}

proc vmdfiles::read_lines {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    return [split [string trimright $text "\n"] "\n"]
}

proc vmdfiles::numbers {path lines kind} {
    set out {}
    foreach line $lines {
        foreach word $line {
            if {![string is $kind -strict $word]} {
                error "$path: \"$word\" is not of type $kind"
            }
            lappend out $word
        }
    }
    return $out
}

proc vmdfiles::header {voldir} {
    set path [file join $voldir vmd_header]
    set lines [vmdfiles::read_lines $path]
    if {[llength $lines] != 4} {error "$path: [llength $lines] lines, expected 4"}
    lassign $lines tplot delta_t nave skip
    vmdfiles::numbers $path [list $tplot $nave $skip] integer
    vmdfiles::numbers $path [list $delta_t] double
    return [dict create tplot $tplot delta_t $delta_t Nave $nave vmd_skip $skip]
}

proc vmdfiles::intervals {voldir} {
    set path [file join $voldir vmd_intervals]
    set steps [vmdfiles::numbers $path [vmdfiles::read_lines $path] integer]
    if {[llength $steps] % 2 != 0} {error "$path: an interval without its end step"}
    set out {}
    foreach {start end} $steps {lappend out [list $start $end]}
    return $out
}

proc vmdfiles::colour_range {voldir} {
    set path [file join $voldir colour_range]
    set lines [vmdfiles::read_lines $path]
    if {[llength $lines] != 2} {error "$path: [llength $lines] lines, expected 2"}
    return [vmdfiles::numbers $path $lines double]
}

proc vmdfiles::colour_map {voldir} {
    set path [file join $voldir cmap.dat]
    set colours {}
    foreach line [vmdfiles::read_lines $path] {
        set rgb [vmdfiles::numbers $path [list $line] double]
        if {[llength $rgb] != 3} {error "$path: \"$line\" is not three numbers"}
        lappend colours $rgb
    }
    return $colours
}

# The field record shown with each trajectory frame: frames are written every
# vmd_skip steps inside each interval, and a record spans tplot * Nave steps.
proc vmdfiles::frame_records {header intervals} {
    set per_record [expr {[dict get $header tplot] * [dict get $header Nave]}]
    set skip [dict get $header vmd_skip]
    set records {}
    foreach interval $intervals {
        lassign $interval start end
        for {set step $start} {$step < $end} {incr step $skip} {
            lappend records [expr {$step / $per_record}]
        }
    }
    return $records
}

proc vmdfiles::dx_path {voldir record} {
    return [file join $voldir DATA$record.dx]
}

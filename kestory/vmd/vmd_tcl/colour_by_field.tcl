# Shows a run's molecules coloured by a binned field, frame by frame.
# Run from VMD in the vmd/ folder that kestory.VMDFields wrote:
#     vmd -e colour_by_field.tcl
# It loads ../vmd_out.psf and ../vmd_out.dcd, takes the colour table from
# vol_data/cmap.dat and its limits from vol_data/colour_range, and gives each
# frame's molecules the value of the field record of that frame's step
# (vol_data/DATA<rec>.dx, interpolated at each molecule) as their User value.

set here [file dirname [file normalize [info script]]]
source [file join $here vmd_files.tcl]
set fdir [file dirname $here]
set voldir [file join $here vol_data]

set header [vmdfiles::header $voldir]
set intervals [vmdfiles::intervals $voldir]
lassign [vmdfiles::colour_range $voldir] cmin cmax

set mol [mol new [file join $fdir vmd_out.psf] type psf]
mol addfile [file join $fdir vmd_out.dcd] type dcd waitfor all molid $mol

# VMD's colour scale is ids 33 ... 1056: 1024 colours, as many as cmap.dat holds.
set id 33
foreach rgb [vmdfiles::colour_map $voldir] {
    if {$id > 1056} break
    color change rgb $id {*}$rgb
    incr id
}

# One volume per record shown, loaded once; frames past the records written stay 0.
set volume_of [dict create]
set records [vmdfiles::frame_records $header $intervals]
set nframes [molinfo $mol get numframes]
for {set frame 0} {$frame < $nframes && $frame < [llength $records]} {incr frame} {
    set rec [lindex $records $frame]
    set path [vmdfiles::dx_path $voldir $rec]
    if {![file exists $path]} continue
    if {![dict exists $volume_of $rec]} {
        mol addfile $path type dx waitfor all molid $mol
        dict set volume_of $rec [expr {[dict size $volume_of]}]
    }
    set sel [atomselect $mol all frame $frame]
    $sel set user [$sel get interpvol[dict get $volume_of $rec]]
    $sel delete
}

mol delrep 0 $mol
mol representation VDW 0.5 12
mol color User
mol addrep $mol
mol scaleminmax $mol 0 $cmin $cmax
mol selupdate 0 $mol on
mol colupdate 0 $mol on

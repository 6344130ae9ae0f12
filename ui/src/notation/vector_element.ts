// Turns drawing commands into vector elements. Texts from files reach the page
// only as text nodes; paints and fonts go through attributes and the style
// object, never through markup or style attributes.
import type { DrawCommand } from "./draw_command";
import { PAINT_COLOURS } from "./draw_command";
import { glyphInfo } from "./glyphs";

const SVG = "http://www.w3.org/2000/svg";

function element(name: string, attributes: Record<string, string | number>): SVGElement {
  const made = document.createElementNS(SVG, name) as SVGElement;
  for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, String(value));
  return made;
}

function fill(target: SVGElement, colour: string): void {
  target.style.fill = colour;
  target.style.stroke = "none";
}

function stroke(target: SVGElement, colour: string, width: number): void {
  target.style.fill = "none";
  target.style.stroke = colour;
  target.setAttribute("stroke-width", String(width));
}

export function toVectorElement(command: DrawCommand): SVGElement {
  const colour = PAINT_COLOURS[command.paint];
  switch (command.kind) {
    case "text": {
      const made = element("text", {
        x: command.x, y: command.y, "font-size": command.size, "text-anchor": command.anchor,
        "dominant-baseline": "central",
      });
      made.style.fontFamily = "var(--font-sans)";
      if (command.bold) made.setAttribute("font-weight", "600");
      if (command.italic) made.setAttribute("font-style", "italic");
      if (command.part) made.setAttribute("data-part", command.part);
      made.textContent = command.text;
      fill(made, colour);
      return made;
    }
    case "music": {
      const made = element("text", { x: command.x, y: command.y, "font-size": command.size, "font-family": "Bravura" });
      made.textContent = glyphInfo(command.name).char.repeat(Math.max(1, command.repeat ?? 1));
      fill(made, colour);
      return made;
    }
    case "line": {
      const made = element("line", { x1: command.x1, y1: command.y1, x2: command.x2, y2: command.y2 });
      stroke(made, colour, command.width);
      if (command.dashed) made.setAttribute("stroke-dasharray", "3 2");
      return made;
    }
    case "rect": {
      const made = element("rect", { x: command.x, y: command.y, width: command.w, height: command.h });
      fill(made, colour);
      return made;
    }
    case "path": {
      const made = element("path", { d: command.d });
      if (command.fill) fill(made, colour);
      else stroke(made, colour, command.width);
      return made;
    }
    case "ellipse": {
      const made = element("ellipse", { cx: command.cx, cy: command.cy, rx: command.rx, ry: command.ry });
      if (command.width === 0) fill(made, colour);
      else stroke(made, colour, command.width);
      return made;
    }
  }
}
